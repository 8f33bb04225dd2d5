/*
 * Checks how the app picker recognises, orders, searches and pages apps. The suggestion table
 * turns a bundle id into its index in the table, or into no value; ranking uses that index as the
 * sort key and leaves out apps without one. Search lower-cases the name and the bundle id and
 * looks for the words of the query in them, while paging cuts a list into runs of a given size.
 * The tests share no state, and most run a table of inputs with the expected result beside them.
 */
#include "LinkFraming/AppPickerSearch.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

using namespace vellox::framing;

TEST(SuggestedApps, TableHoldsDistinctEntries) {
    std::set<std::string> lowered;
    for (std::string_view id : SuggestedApps::bundleIDs) {
        std::string folded(id);
        // std::tolower is undefined for negative values other than EOF, so a char that may be
        // signed goes through unsigned char first.
        for (char& c : folded)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        lowered.insert(folded);
    }
    // Every entry must be reachable: two entries that fold alike would shadow the later one.
    EXPECT_EQ(lowered.size(), SuggestedApps::bundleIDs.size());
    // Looking up an entry must give back its own index. This also rules out an earlier entry
    // claiming a later id through the dotted-prefix rule tested in Positions.
    for (std::size_t i = 0; i < SuggestedApps::bundleIDs.size(); ++i) {
        EXPECT_EQ(SuggestedApps::position(SuggestedApps::bundleIDs[i]), i);
    }
}

TEST(SuggestedApps, Positions) {
    struct Case {
        std::string_view id;
        std::optional<std::size_t> position;
    };
    // An id matches an entry when it equals it, ignoring ASCII case, or continues with a dot after
    // it: "COM.ADOBE.PHOTOSHOP.beta" gets 0, but "com.adobe.PhotoshopBeta" gets nothing because a
    // letter follows the prefix. The numbers pin the table order, so an entry inserted at the
    // front shifts the expected positions.
    const Case cases[] = {
        {"com.adobe.Photoshop", 0},
        {"com.adobe.photoshop", 0},
        {"COM.ADOBE.PHOTOSHOP.beta", 0},
        {"com.adobe.PhotoshopBeta", std::nullopt},
        {"com.adobe.Photoshop.", 0},  // a boundary needs only the dot
        {"com.adobe", std::nullopt},
        {"org.kde.krita", 21},
        {"org.kde.kritaplus", std::nullopt},
        {"com.pixologic.ZBrush", 28},
        {"com.maxon.zbrush", 29},
        {"com.maxon.cinema4d.demo", 12},
        {"com.adobe.mas.lightroomCC", 6},  // not swallowed by "com.adobe.lightroomCC"
        {"", std::nullopt},
        {"co\xC3\xA9m.adobe.Photoshop", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SuggestedApps::position(c.id), c.position) << c.id;
    }
}

namespace {

struct App {
    std::string bundleID;
    std::string name;
    bool operator==(const App&) const = default;
};

}  // namespace

TEST(AppPickerSearch, RankedOrdersBySuggestionAndKeepsTies) {
    const std::vector<App> apps = {
        {"com.figma.Desktop", "Figma"},       {"com.example.app", "Example"},
        {"com.adobe.Photoshop", "Photoshop"}, {"com.adobe.photoshop.beta", "Photoshop Beta"},
        {"org.kde.krita", "Krita"},
    };
    // Both Photoshop ids have index 0 and so keep their input order. "com.example.app" has no
    // index and drops out, and Figma moves behind Photoshop but stays ahead of Krita at 21.
    auto ranked = AppPickerSearch::ranked(apps, [](const App& a) { return a.bundleID; });
    const std::vector<std::string> names = {"Photoshop", "Photoshop Beta", "Figma", "Krita"};
    ASSERT_EQ(ranked.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(ranked[i].name, names[i]);

    EXPECT_TRUE(AppPickerSearch::ranked(std::vector<App>{}, [](const App& a) {
                    return a.bundleID;
                }).empty());
}

TEST(AppPickerSearch, Matches) {
    struct Case {
        std::string_view name;
        std::string_view bundleID;
        std::string_view query;
        bool matches;
    };
    // The query is split at whitespace and its words may occur in any order: "cut apple" finds
    // "cut" in the name and "apple" in the id, while "cut pro x" fails on "x" alone. A query with
    // no words matches. Some literals are split in two because a hex escape takes in all hex
    // digits that follow, so "\x89CRAN" would swallow the C.
    const Case cases[] = {
        {"Final Cut Pro", "com.apple.FinalCut", "cut apple", true},
        {"Final Cut Pro", "com.apple.FinalCut", "pro final", true},
        {"Final Cut Pro", "com.apple.FinalCut", "cut pro x", false},
        {"Final Cut Pro", "com.apple.FinalCut", "   ", true},
        {"Final Cut Pro", "com.apple.FinalCut", "", true},
        {"Final Cut Pro", "com.apple.FinalCut", "FINAL", true},
        {"Final Cut Pro", "com.apple.FinalCut", "finalcut", true},  // found in the bundle id
        {"Final Cut Pro", "com.apple.FinalCut", "pro com", true},   // the joining space counts
        {"Final Cut Pro", "com.apple.FinalCut", "\tfinal\n cut ", true},
        {"Final Cut Pro", "com.apple.FinalCut",
         "final\xC2\xA0"
         "cut",
         true},  // no-break space
        {"Final Cut Pro", "com.apple.FinalCut", "final cut", true},
        {"Final Cut Pro", "com.apple.FinalCut", "finalcutpro", false},
        // Full Unicode lower-casing on both sides, not just ASCII.
        {"\xC3\x89"
         "CRAN",
         "com.example.ecran",
         "\xC3\xA9"
         "cran",
         true},
        {"\xC3\xA9"
         "cran",
         "com.example.ecran",
         "\xC3\x89"
         "CRAN",
         true},
        {"\xCE\xA3\xCE\xA7\xCE\x95\xCE\x94\xCE\x99\xCE\x9F", "com.example.sxedio",
         "\xCF\x83\xCF\x87\xCE\xB5\xCE\xB4", true},  // ΣΧΕΔΙΟ found by σχεδ
        {"Stra\xC3\x9F"
         "e",
         "com.example.street", "STRA\xE1\xBA\x9E", true},  // ẞ lowers to ß
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppPickerSearch::matches(c.name, c.bundleID, c.query), c.matches)
            << c.name << " / " << c.query;
    }
}

TEST(AppPickerSearch, Pages) {
    struct Case {
        int items;
        std::ptrdiff_t size;
        std::vector<std::size_t> sizes;
    };
    // A page size of zero or less acts as 1, and an empty list gives one empty page, not zero
    // pages.
    const Case cases[] = {
        {49, 24, {24, 24, 1}},   {48, 24, {24, 24}}, {0, 24, {0}},  {0, 0, {0}},
        {5, 0, {1, 1, 1, 1, 1}}, {3, -7, {1, 1, 1}}, {3, 100, {3}},
    };
    for (const auto& c : cases) {
        std::vector<int> items;
        for (int i = 0; i < c.items; ++i)
            items.push_back(i);
        auto pages = AppPickerSearch::pages(items, c.size);
        ASSERT_EQ(pages.size(), c.sizes.size()) << c.items << " by " << c.size;
        // The counter runs on across pages, so an item lost, repeated or moved at a page boundary
        // fails the test.
        int next = 0;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            ASSERT_EQ(pages[p].size(), c.sizes[p]);
            for (int item : pages[p])
                EXPECT_EQ(item, next++);
        }
    }
}
