/*
 * Follows a list of installed apps from raw input to the receiver. The list sanitises its apps and
 * derives a revision from them, then cuts itself into pages of at most 256 bytes that carry the
 * revision, their index, the page count and the app total. The collector takes pages in any order,
 * keeps those of one list at a time, and hands out the list once the pages are in and the total
 * and revision agree. The tests build pages by hand where a well-behaved sender could not produce
 * them.
 */
#include "LinkFraming/InstalledAppList.h"
#include "LinkFraming/InstalledAppsCollector.h"
#include "LinkFraming/InstalledAppsPage.h"
#include "LinkFraming/Revision.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellox::framing;

namespace {

using Bytes = std::vector<uint8_t>;
using App = InstalledAppList::App;

// An app whose page cost (2 + id + name) is exactly `cost`, 80...194.
App appOfCost(int i, std::size_t cost) {
    // The number in the prefix keeps ids distinct, as a repeated id would be dropped by
    // sanitising.
    const std::string prefix = "com.a" + std::to_string(i) + ".";
    // The name takes up to 64 bytes, and the extra 1 taken off leaves a byte for the id's tail,
    // which would otherwise end in a dot and be invalid. For i = 0 and cost 120 the prefix has 7
    // bytes, the name 64 and the tail 47: 2 + 54 + 64 = 120. A cost too small for the prefix would
    // wrap around, since the arithmetic is unsigned.
    const std::size_t nameBytes = std::min<std::size_t>(64, cost - 2 - prefix.size() - 1);
    const std::size_t tail = cost - 2 - prefix.size() - nameBytes;
    return {prefix + std::string(tail, 'x'), std::string(nameBytes, 'n')};
}

std::vector<App> validApps(int count) {
    std::vector<App> apps;
    for (int i = 0; i < count; ++i)
        apps.push_back({"com.example.app" + std::to_string(i), "App"});
    return apps;
}

}  // namespace

TEST(InstalledAppList, Sanitises) {
    const std::string seventy =
        std::string(62, 'a') + "\xE2\x82\xAC" + std::string(5, 'b');  // 70 bytes, € at 62..64
    // Bad names and ids drop the whole app, but an overlong name is only shortened. The 64-byte
    // limit falls inside the euro sign, so the clip goes back to 62 bytes.
    InstalledAppList list({
        {"com.example.one", "One"},
        {"com.example.one", "Second One"},  // repeated id: the first wins
        {"com.example.spaces", "   "},      // only spaces
        {"com.example.tab", "A\tB"},        // control character
        {"example", "No Dot"},              // invalid bundle id
        {"com.example.empty", ""},
        {"com.example.long", seventy},  // clipped before the euro sign
        {"com.example.bad", "\xFF"},    // ill-formed UTF-8
        {"com.example.two", "Two"},
    });
    const std::vector<App> expected = {
        {"com.example.one", "One"},
        {"com.example.long", std::string(62, 'a')},
        {"com.example.two", "Two"},
    };
    EXPECT_EQ(list.apps(), expected);

    // Clipping keeps a 64-byte name whole and the same list sanitised again is unchanged.
    InstalledAppList exact({{"com.example.a", std::string(64, 'n')}});
    EXPECT_EQ(exact.apps()[0].name.size(), 64u);
    // The collector depends on this: it refuses a list that sanitising would change, so a list
    // sanitised by the sender has to pass a second time unaltered.
    EXPECT_EQ(InstalledAppList(list.apps()), list);

    EXPECT_EQ(InstalledAppList(validApps(1200)).apps().size(), 1000u);
    // Dropped apps do not count toward the limit.
    auto mixed = validApps(1000);
    // The list now has 1001 entries. If the invalid one used up a place, the last app kept would
    // be app998.
    mixed.insert(mixed.begin(), {"bad", "Bad"});
    EXPECT_EQ(InstalledAppList(mixed).apps().back().bundleID, "com.example.app999");
}

TEST(InstalledAppList, Revision) {
    // With no apps nothing is hashed, which leaves the FNV-1a starting value.
    EXPECT_EQ(InstalledAppList().revision(), 0x811C9DC5u);
    InstalledAppList list(std::vector<App>{{"a.b", "N"}});
    // The hash covers a length byte and the id, then a length byte and the name, app by app. The
    // lengths keep the boundary between id and name part of the revision.
    EXPECT_EQ(list.revision(), revision(Bytes{3, 'a', '.', 'b', 1, 'N'}));
    EXPECT_NE(InstalledAppList(std::vector<App>{{"a.b", "M"}}).revision(), list.revision());
}

TEST(InstalledAppList, PageCutting) {
    // An empty list: one header-only page.
    auto empty = InstalledAppList().pages();
    ASSERT_EQ(empty.size(), 1u);
    // The 16 header bytes are magic, version, number of apps in this page, the revision in four
    // bytes, then page index, page count and app total in two bytes each, low byte first.
    EXPECT_EQ(empty[0],
              (Bytes{'L', 'X', 'L', 'V', 1, 0, 0xC5, 0x9D, 0x1C, 0x81, 0, 0, 1, 0, 0, 0}));

    // Cost 120: two apps fill a page to exactly 256 bytes, the third starts a new one.
    std::vector<App> apps;
    for (int i = 0; i < 5; ++i)
        apps.push_back(appOfCost(i, 120));
    for (const App& a : apps)
        ASSERT_EQ(2 + a.bundleID.size() + a.name.size(), 120u);
    InstalledAppList list(apps);
    // Makes sure that sanitising dropped none of the built apps; otherwise the page sizes below
    // would be about a different list.
    ASSERT_EQ(list.apps().size(), 5u);
    auto pages = list.pages();
    ASSERT_EQ(pages.size(), 3u);
    // 16 + 120 + 120 = 256, so the limit itself is allowed. The fifth app is left alone on the
    // last page, at 16 + 120 = 136.
    EXPECT_EQ(pages[0].size(), 256u);
    EXPECT_EQ(pages[1].size(), 256u);
    EXPECT_EQ(pages[2].size(), 136u);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto page = InstalledAppsPage::decode(pages[i]);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->revision, list.revision());
        EXPECT_EQ(page->index, i);
        EXPECT_EQ(page->count, 3);
        EXPECT_EQ(page->total, 5);
    }

    // One byte more each and two no longer fit: 16 + 121 + 121 = 258.
    std::vector<App> bigger;
    for (int i = 0; i < 3; ++i)
        bigger.push_back(appOfCost(i, 121));
    EXPECT_EQ(InstalledAppList(bigger).pages().size(), 3u);

    // The longest apps take one page each; 1000 of them, 1000 pages.
    std::vector<App> longest;
    for (int i = 0; i < 1000; ++i) {
        // The id is padded to the 128-byte maximum, giving a cost of 2 + 128 + 64 = 194. A second
        // such app would need 16 + 388 bytes, so none share a page.
        std::string id = "com." + std::to_string(i) + ".";
        id += std::string(128 - id.size(), 'z');
        longest.push_back({id, std::string(64, 'n')});
    }
    auto many = InstalledAppList(longest).pages();
    ASSERT_EQ(many.size(), 1000u);
    EXPECT_EQ(many[999].size(), 16u + 194);
    // Index 999 and count 1000 need both of their bytes, which the small lists above do not
    // exercise.
    EXPECT_TRUE(InstalledAppsPage::decode(many[999]));
}

TEST(InstalledAppsPage, EncodeCapsTheCountByte) {
    // The page is built directly, as cutting a list would have split it. Encoding does not apply
    // the 256-byte limit: the 255 apps written take 7 to 9 bytes each, 2201 bytes with the header.
    InstalledAppsPage page{7, 0, 1, 300, {}};
    for (int i = 0; i < 300; ++i)
        page.apps.push_back({"a.b" + std::to_string(i), "n"});
    Bytes bytes = page.encode();
    EXPECT_EQ(bytes[5], 255);
    // Only the announced apps are written, so the count byte and the body agree.
    std::size_t size = 16;
    for (int i = 0; i < 255; ++i)
        size += 2 + page.apps[i].bundleID.size() + 1;
    EXPECT_EQ(bytes.size(), size);
}

TEST(InstalledAppsPage, DecodeRefusals) {
    const InstalledAppsPage page{
        0x01020304, 0, 2, 3, {{"com.example.a", "A"}, {"com.example.b", "B \xC3\xA9"}}};
    // The edits below rely on these offsets: byte 16 is the first id's length, 17 to 29 are its 13
    // bytes, 30 is the name length and 31 the name "A". The second app fills 32 to 50, ending in
    // the two-byte character.
    const Bytes good = page.encode();
    ASSERT_EQ(InstalledAppsPage::decode(good), page);
    EXPECT_TRUE(InstalledAppsPage::matches(good));
    // Works on a fresh copy for each case, so the edits do not add up.
    auto edited = [&](auto change) {
        Bytes b = good;
        change(b);
        return InstalledAppsPage::decode(b);
    };
    struct Case {
        const char* what;
        std::optional<InstalledAppsPage> result;
    };
    // With n raised to 3 the reader runs out of bytes, and with n lowered to 1 the 19 bytes of the
    // second app are left over. Setting the last byte to 0xC3 leaves a lead byte without its
    // continuation.
    const Case cases[] = {
        {"revision 0", edited([](Bytes& b) { b[6] = b[7] = b[8] = b[9] = 0; })},
        {"index equal to count", edited([](Bytes& b) { b[10] = 2; })},
        {"count 0", edited([](Bytes& b) { b[12] = 0; })},
        {"count 1001", edited([](Bytes& b) {
             b[12] = 0xE9;
             b[13] = 3;
         })},
        {"total below n", edited([](Bytes& b) { b[14] = 1; })},
        {"total 1001", edited([](Bytes& b) {
             b[14] = 0xE9;
             b[15] = 3;
         })},
        {"version 2", edited([](Bytes& b) { b[4] = 2; })},
        {"wrong magic", edited([](Bytes& b) { b[0] = 'A'; })},
        {"spare byte", edited([](Bytes& b) { b.push_back(0); })},
        {"one byte short", edited([](Bytes& b) { b.pop_back(); })},
        {"n says 3", edited([](Bytes& b) { b[5] = 3; })},
        {"n says 1", edited([](Bytes& b) { b[5] = 1; })},
        {"name of length 0", edited([](Bytes& b) { b[16 + 14] = 0; })},
        {"bundle id of length 0", edited([](Bytes& b) { b[16] = 0; })},
        {"bad bundle id", edited([](Bytes& b) { b[17] = '_'; })},
        {"name with a tab", edited([](Bytes& b) { b[31] = '\t'; })},
        {"name not UTF-8", edited([](Bytes& b) { b[b.size() - 1] = 0xC3; })},
        {"15 bytes", InstalledAppsPage::decode(Bytes(good.begin(), good.begin() + 15))},
        {"257 bytes", edited([](Bytes& b) { b.resize(257, 'x'); })},
        {"empty page in a longer list",
         InstalledAppsPage::decode(InstalledAppsPage{5, 0, 2, 0, {}}.encode())},
        {"empty page of a non-empty list",
         InstalledAppsPage::decode(InstalledAppsPage{5, 0, 1, 1, {}}.encode())},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(c.result) << c.what;
    // A page without apps is accepted when it is the single page of a list whose total is 0.
    EXPECT_TRUE(InstalledAppsPage::decode(InstalledAppsPage{5, 0, 1, 0, {}}.encode()));
}

TEST(InstalledAppsCollector, CollectsInAnyOrder) {
    using C = InstalledAppsCollector;
    std::vector<App> apps;
    for (int i = 0; i < 3; ++i)
        apps.push_back(appOfCost(i, 120));
    const InstalledAppList list(apps);
    auto pages = list.pages();
    // Two apps of cost 120 fill the first page and the third goes on the second.
    ASSERT_EQ(pages.size(), 2u);

    C collector;
    EXPECT_FALSE(collector.isCollecting());
    // Incomplete holds the number of pages gathered and the number expected. Pushing the same page
    // again leaves it at 1 of 2, so a repeated page cannot complete a list.
    EXPECT_EQ(collector.push(pages[1]), C::Outcome(C::Incomplete{1, 2}));
    EXPECT_TRUE(collector.isCollecting());
    EXPECT_EQ(collector.push(pages[1]), C::Outcome(C::Incomplete{1, 2}));
    EXPECT_EQ(collector.push(pages[0]), C::Outcome(C::Complete{list, list.revision()}));
    EXPECT_FALSE(collector.isCollecting());

    // The empty list travels as one page.
    auto none = InstalledAppList().pages();
    EXPECT_EQ(collector.push(none[0]), C::Outcome(C::Complete{InstalledAppList(), 0x811C9DC5u}));

    // A page of another list in the middle restarts collection at that page.
    const InstalledAppList other(validApps(60));
    auto otherPages = other.pages();
    ASSERT_GE(otherPages.size(), 2u);
    EXPECT_EQ(collector.push(pages[0]), C::Outcome(C::Incomplete{1, 2}));
    EXPECT_EQ(collector.push(otherPages[1]),
              C::Outcome(C::Incomplete{1, static_cast<int64_t>(otherPages.size())}));
    EXPECT_EQ(collector.revision(), other.revision());
    // The count is 1 and not 2, although pages[0] was pushed earlier: the switch to the other list
    // threw it away, so it has to be sent again.
    EXPECT_EQ(collector.push(pages[1]), C::Outcome(C::Incomplete{1, 2}));
    EXPECT_EQ(collector.push(pages[0]), C::Outcome(C::Complete{list, list.revision()}));
}

TEST(InstalledAppsCollector, RefusesBadRuns) {
    using C = InstalledAppsCollector;
    C collector;
    const App a{"com.example.a", "A"}, b{"com.example.b", "B"}, c{"com.example.c", "C"};
    // The revision of the correct list {a, b}, reused below so that a refusal comes from the app
    // count and not from the hash.
    const uint32_t rev = InstalledAppList({a, b}).revision();

    // An unreadable page changes nothing.
    EXPECT_EQ(collector.push(InstalledAppsPage{rev, 0, 2, 2, {a}}.encode()),
              C::Outcome(C::Incomplete{1, 2}));
    EXPECT_EQ(collector.push(Bytes{'L', 'X', 'L', 'V'}), C::Outcome(C::Rejected{}));
    EXPECT_EQ(collector.apps(), 1);

    // More apps than announced: refused at the page that overflows, and dropped whole.
    EXPECT_EQ(collector.push(InstalledAppsPage{rev, 1, 2, 2, {b, c}}.encode()),
              C::Outcome(C::Rejected{}));
    EXPECT_FALSE(collector.isCollecting());
    EXPECT_EQ(collector.revision(), 0u);

    // Fewer apps than announced.
    EXPECT_EQ(collector.push(InstalledAppsPage{rev, 0, 2, 3, {a}}.encode()),
              C::Outcome(C::Incomplete{1, 2}));
    EXPECT_EQ(collector.push(InstalledAppsPage{rev, 1, 2, 3, {b}}.encode()),
              C::Outcome(C::Rejected{}));
    EXPECT_FALSE(collector.isCollecting());

    // A wrong revision.
    EXPECT_EQ(collector.push(InstalledAppsPage{rev ^ 1, 0, 1, 2, {a, b}}.encode()),
              C::Outcome(C::Rejected{}));

    // Sanitising would change the list: a bundle id repeated across pages.
    const uint32_t twice = [&] {
        Fnv1a hash;
        for (const App& app : {a, a}) {
            hash.add(static_cast<uint8_t>(app.bundleID.size()));
            hash.add(std::string_view(app.bundleID));
            hash.add(static_cast<uint8_t>(app.name.size()));
            hash.add(std::string_view(app.name));
        }
        return hash.revision();
    }();
    EXPECT_EQ(collector.push(InstalledAppsPage{twice, 0, 2, 2, {a}}.encode()),
              C::Outcome(C::Incomplete{1, 2}));
    EXPECT_EQ(collector.push(InstalledAppsPage{twice, 1, 2, 2, {a}}.encode()),
              C::Outcome(C::Rejected{}));

    // A refusal does not block the collector: it takes a new page straight away. After reset()
    // that page is forgotten, and the list completes from a single page.
    EXPECT_EQ(collector.push(InstalledAppsPage{rev, 1, 2, 2, {b}}.encode()),
              C::Outcome(C::Incomplete{1, 2}));
    collector.reset();
    EXPECT_FALSE(collector.isCollecting());
    EXPECT_EQ(collector.push(InstalledAppsPage{rev, 0, 1, 2, {a, b}}.encode()),
              C::Outcome(C::Complete{InstalledAppList({a, b}), rev}));
}
