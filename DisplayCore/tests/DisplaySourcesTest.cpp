/*
 * Tests how a list of displays and windows travels: names are cleaned, entries are split into
 * pages, pages are encoded to bytes and decoded again, and an assembler joins received pages into
 * one list. The last test covers the policy that turns an incoming message and three flags into an
 * action. Building and decoding share their limits, so a page that `make` returns is expected to
 * survive a round trip unchanged. The refusal cases edit bytes of one known page and so depend on
 * its exact layout.
 */
#include "DisplayCore/DisplayLinkPolicy.h"
#include "DisplayCore/DisplaySourceListAssembler.h"
#include "DisplayCore/DisplaySourcesPage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace vellox::display;

namespace {

// Dereferences the optional without a check, so callers must pass an id and a name that `make`
// accepts; a name that cleans to nothing would be undefined behaviour here.
DisplaySourceEntry entry(uint32_t id, std::string name = "Window") {
    return *DisplaySourceEntry::make(DisplaySource::window(id), name, 800, 600, false);
}

std::vector<DisplaySourceEntry> entries(int n, std::string name = "Window") {
    std::vector<DisplaySourceEntry> out;
    for (int i = 1; i <= n; ++i)
        out.push_back(entry(static_cast<uint32_t>(i), name));
    return out;
}

// A page holding one display entry named "Main" (4 bytes).
std::vector<uint8_t> onePage() {
    auto display = *DisplaySourceEntry::make(DisplaySource::display(5), "Main", 1512, 982, true);
    return DisplaySourcesPage::make(3, 0, 1, {display})->encode();
}

}  // namespace

TEST(DisplaySourceEntry, CleanName) {
    const std::string sixty(60, 'a');
    EXPECT_EQ(DisplaySourceEntry::cleanName(sixty), std::string(48, 'a'));
    // "é" is two bytes: the one starting at byte 48 does not fit and is left out whole.
    EXPECT_EQ(DisplaySourceEntry::cleanName(std::string(47, 'a') + "\xC3\xA9" + "b"),
              std::string(47, 'a'));
    EXPECT_EQ(DisplaySourceEntry::cleanName("  Safari \tWindow\n"), "Safari Window");
    EXPECT_EQ(DisplaySourceEntry::cleanName(" \t\x01\r\n"), "");
    // The literal is split because a hex escape takes as many hex digits as follow: `\x7Fb` would
    // be read as one escape.
    EXPECT_EQ(DisplaySourceEntry::cleanName("a\x7F\x7F"
                                            "b"),
              "a b");
    EXPECT_FALSE(DisplaySourceEntry::make(DisplaySource::window(1), " \x02 ", 10, 10, false));
}

TEST(DisplaySourceEntry, Constructor) {
    // The width is clamped to 65535, the largest value its two bytes in the page can hold, and the
    // main flag is dropped because the source is a window.
    auto window = DisplaySourceEntry::make(DisplaySource::window(1), "W", 70000, 1, true);
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isMain());
    EXPECT_EQ(window->width(), 65535);
    EXPECT_TRUE(DisplaySourceEntry::make(DisplaySource::display(1), "D", 1, 1, true)->isMain());
    EXPECT_FALSE(DisplaySourceEntry::make(DisplaySource::mainDisplay(), "D", 10, 10, true));
    EXPECT_FALSE(DisplaySourceEntry::make(DisplaySource::display(1), "D", 0, 10, false));
    EXPECT_EQ(DisplaySourceEntry::extend().name(), "Extend");
}

TEST(DisplaySourcesPage, LayoutAndRoundTrip) {
    auto bytes = onePage();
    // A 12-byte header, 12 fixed bytes for the entry and 4 for its name make 28. Bytes 5, 6 and 7
    // are the page index, page count and number of entries, and the list id follows. Numbers are
    // little-endian: width 1512 is 0x05E8, stored as E8 05.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'X', 'X', 'L', 'V', 1, 0, 1, 1, 3,    0,    0,    0,  //
                                           1,   1,   4,   0,   5, 0, 0, 0, 0xE8, 0x05, 0xD6, 0x03,
                                           'M', 'a', 'i', 'n'}));
    auto page = DisplaySourcesPage::decode(bytes);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->encode(), bytes);
    auto empty = DisplaySourcesPage::paginate(0xFFFFFFFF, {});
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(DisplaySourcesPage::decode(empty[0].encode()), empty[0]);
}

TEST(DisplaySourcesPage, ReaderRefusals) {
    struct Case {
        std::string name;
        std::function<void(std::vector<uint8_t>&)> change;
    };
    const std::vector<Case> cases = {
        {"trailing byte", [](auto& b) { b.push_back(0); }},
        {"cut name", [](auto& b) { b.pop_back(); }},
        {"version 2", [](auto& b) { b[4] = 2; }},
        {"5 entries", [](auto& b) { b[7] = 5; }},
        {"2 entries announced", [](auto& b) { b[7] = 2; }},
        {"count 0", [](auto& b) { b[6] = 0; }},
        {"count 9",
         [](auto& b) {
             // The limit is 8 pages. Index 0 stays below the count, so the count alone is what
             // gets refused.
             b[6] = 9;
             b[5] = 0;
         }},
        {"index equal to count", [](auto& b) { b[5] = 1; }},
        {"isMain 2", [](auto& b) { b[13] = 2; }},
        {"name length 0", [](auto& b) { b[14] = 0; }},
        {"name length 49", [](auto& b) { b[14] = 49; }},
        {"display id 0", [](auto& b) { b[16] = 0; }},
        {"main display kind",
         [](auto& b) {
             b[12] = 0;
             b[16] = 0;
         }},
        {"window marked main", [](auto& b) { b[12] = 2; }},
        {"width 0",
         [](auto& b) {
             // Both bytes must be cleared: with just the low one zero, the width would be 0x0500,
             // or 1280, and valid.
             b[20] = 0;
             b[21] = 0;
         }},
        {"height 0",
         [](auto& b) {
             b[22] = 0;
             b[23] = 0;
         }},
        {"ill-formed UTF-8", [](auto& b) { b[25] = 0xC3; }},
        {"uncleaned name", [](auto& b) { b[24] = ' '; }},
        {"control in name", [](auto& b) { b[25] = '\t'; }},
    };
    for (const auto& c : cases) {
        // A fresh page per case keeps one change from hiding another; the same bytes decode when
        // left unchanged, as the round-trip test shows.
        auto bytes = onePage();
        c.change(bytes);
        EXPECT_FALSE(DisplaySourcesPage::decode(bytes)) << c.name;
    }
    std::vector<uint8_t> big = onePage();
    big.resize(257);
    EXPECT_FALSE(DisplaySourcesPage::decode(big));
}

TEST(DisplaySourcesPage, ConstructorLimits) {
    EXPECT_FALSE(DisplaySourcesPage::make(1, 0, 1, entries(5)));
    EXPECT_FALSE(DisplaySourcesPage::make(1, 1, 1, {}));
    EXPECT_FALSE(DisplaySourcesPage::make(1, 0, 9, {}));
    EXPECT_TRUE(DisplaySourcesPage::make(1, 7, 8, {}));
    // Four entries with 48-byte names: 12 + 4 * 60 = 252 bytes, still one page.
    auto full = DisplaySourcesPage::make(1, 0, 1, entries(4, std::string(48, 'n')));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->encode().size(), 252u);
    EXPECT_EQ(DisplaySourcesPage::decode(full->encode()), full);
}

TEST(DisplaySourcesPage, Paginate) {
    struct Case {
        int entries;
        std::vector<std::size_t> pageSizes;
    };
    // Six pages of four is the ceiling: of 30 entries the first 24 are kept and the rest dropped,
    // which the check on window 24 below confirms.
    const Case cases[] = {{30, {4, 4, 4, 4, 4, 4}}, {5, {4, 1}}, {0, {0}}, {4, {4}}};
    for (const auto& c : cases) {
        auto list = entries(c.entries);
        auto pages = DisplaySourcesPage::paginate(7, list);
        ASSERT_EQ(pages.size(), c.pageSizes.size()) << c.entries;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(pages[i].entries().size(), c.pageSizes[i]);
            EXPECT_EQ(pages[i].index(), static_cast<int>(i));
            EXPECT_EQ(pages[i].count(), static_cast<int>(pages.size()));
            EXPECT_EQ(DisplaySourcesPage::decode(pages[i].encode()), pages[i]);
        }
    }
    auto offered = DisplaySourcesPage::paginate(7, entries(30));
    EXPECT_EQ(offered.back().entries().back().source(), DisplaySource::window(24));
}

TEST(DisplaySourceListAssembler, ListsByIdAndCount) {
    DisplaySourceListAssembler assembler;
    auto a = entries(4), b = entries(1);
    // `add` returns true from the call that completes a list. Page 1 arrives before page 0, yet
    // its entry ends up last, so pages are joined by index and not by arrival.
    EXPECT_FALSE(assembler.add(7, 1, 2, b));
    EXPECT_TRUE(assembler.add(7, 0, 2, a));
    ASSERT_TRUE(assembler.list());
    EXPECT_EQ(assembler.list()->size(), 5u);
    EXPECT_EQ(assembler.list()->back(), b.front());
    EXPECT_EQ(assembler.listID(), 7u);
    EXPECT_FALSE(assembler.add(7, 1, 2, b));  // repeated page of the delivered list
    EXPECT_FALSE(assembler.add(6, 0, 1, a));  // older
    EXPECT_FALSE(assembler.gathering());
    EXPECT_FALSE(assembler.add(8, 0, 2, a));  // starts gathering list 8
    ASSERT_TRUE(assembler.gathering());
    EXPECT_EQ(assembler.gathering()->id, 8u);
    // The delivered list 7 stays readable while list 8 is being gathered.
    EXPECT_EQ(assembler.listID(), 7u);
    EXPECT_FALSE(assembler.add(6, 0, 1, a));  // below the gathered id
    EXPECT_FALSE(assembler.add(9, 0, 3, a));  // newer: starts over
    EXPECT_FALSE(assembler.add(9, 1, 2, a));  // count differs
    EXPECT_FALSE(assembler.add(9, 0, 3, b));  // index already held
    EXPECT_FALSE(assembler.add(9, 1, 3, b));
    EXPECT_FALSE(assembler.add(9, 5, 3, b));  // index past count
    // The refused pages left the gathering of list 9 intact: its pages of 4, 1 and 1 entries make
    // 6.
    EXPECT_TRUE(assembler.add(9, 2, 3, b));
    EXPECT_EQ(assembler.list()->size(), 6u);
    EXPECT_EQ(assembler.listID(), 9u);
}

TEST(DisplayLinkPolicy, Actions) {
    using namespace DisplayLinkPolicy;
    auto stop = DisplayRequest::stop(3)->encode();
    auto sources = DisplaySourcesRequest{}.encode();
    EXPECT_EQ(sources, (std::vector<uint8_t>{'Y', 'X', 'L', 'V', 1, 0, 0, 0}));
    // A stop is passed on whether the first flag is set or not, and the result carries that flag;
    // a sources request needs all three flags.
    EXPECT_EQ(action(stop, false, true, true), Action(Request{*DisplayRequest::stop(3), false}));
    EXPECT_EQ(action(stop, true, true, true), Action(Request{*DisplayRequest::stop(3), true}));
    EXPECT_EQ(action(sources, true, true, true), Action(SendSources{}));
    for (auto [t, r, m] : {std::tuple{false, true, true}, {true, false, true}, {true, true, false}})
        EXPECT_EQ(action(sources, t, r, m), Action(Ignore{}));
    auto bad = sources;
    // A nonzero final byte makes the request undecodable, and the policy then ignores it even with
    // all flags set.
    bad[7] = 1;
    EXPECT_FALSE(DisplaySourcesRequest::decode(bad));
    EXPECT_EQ(action(bad, true, true, true), Action(Ignore{}));
    EXPECT_EQ(action(onePage(), true, true, true), Action(Ignore{}));
}
