/*
 * Checks the list of apps that may be opened from the iPad: its limits, its stored form and its
 * answers to edits. Small builders make numbered apps, so a test can state an expected list by
 * number. Lists are stored as JSON bytes under one defaults key, and loading tells "nothing
 * stored" (no value) from a damaged list (an empty one). An edit names its app by bundle ID, and
 * the installed table supplies the rest of the entry. A refused edit comes back as a reason, a
 * successful one as nullopt.
 */
#include "VelloxCompanionCore/AppKeyAllowlist.h"

#include "PenInputCore/SpikeCommand.h"
#include "Platform/MemoryDefaultsStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace vellox::companion;
using vellox::framing::AppKeyEdit;
using vellox::platform::DefaultsValue;
using vellox::platform::MemoryDefaultsStore;
using Refusal = AppKeyAllowlist::EditRefusal;

namespace {

// The number fixes both fields: app(3) is com.example.app3 with the name App 3, so whole entries
// can be compared.
AppKey app(int n) {
    return {"com.example.app" + std::to_string(n), "App " + std::to_string(n)};
}

std::vector<AppKey> apps(int count) {
    std::vector<AppKey> out;
    for (int n = 0; n < count; ++n)
        out.push_back(app(n));
    return out;
}

std::vector<std::string> ids(const AppKeyAllowlist& list) {
    std::vector<std::string> out;
    for (const auto& a : list.apps)
        out.push_back(a.bundleID);
    return out;
}

// Stores the characters as Data, because loading takes bytes. The same characters stored as a text
// count as nothing stored.
void storeText(MemoryDefaultsStore& defaults, std::string_view json) {
    defaults.set("appKeys.allowlist.v1", DefaultsValue::Data(json.begin(), json.end()));
}

// Keys each app by its own bundle ID, the form in which apply() looks apps up. emplace keeps the
// first of two equal IDs.
std::unordered_map<std::string, AppKey> table(const std::vector<AppKey>& installed) {
    std::unordered_map<std::string, AppKey> out;
    for (const auto& a : installed)
        out.emplace(a.bundleID, a);
    return out;
}

TEST(AppKey, NameCleaning) {
    struct Case {
        std::string id, raw, expected;
    };
    const std::string hundred(100, 'x');
    std::string wide;
    for (int i = 0; i < 30; ++i)
        wide +=
            "\u00E9\u0301";  // é with a combining accent: one character of 4 bytes; 16 fit in 64
    // A name that is blank, holds a control character inside or is not valid UTF-8 is dropped
    // whole, and the last non-empty piece of the ID replaces it. An ID made of dots alone has no
    // such piece, so its name stays empty. Long names are cut to 64 bytes without splitting a
    // character.
    const Case cases[] = {
        {"com.example.Sketch", "   ", "Sketch"},
        {"com.example.Sketch", "\n Paint\t ", "Paint"},
        {"com.example.Sketch", "Paint\u2028", "Paint"},  // a trailing line separator is trimmed
        {"com.example.Sketch", "Pa\u0007int", "Sketch"},
        {"com.example.Sketch", "\xff\xfe", "Sketch"},
        {"com.example.Sketch", hundred, std::string(64, 'x')},
        {"com.example.Sketch", wide, wide.substr(0, 64)},
        {"com.example.", "", "example"},
        {"...", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppKey::normalized(c.id, c.raw).name, c.expected) << c.raw;
    }
}

TEST(AppKeyAllowlist, LoadingStoredLists) {
    MemoryDefaultsStore defaults;
    EXPECT_FALSE(AppKeyAllowlist::load(defaults));  // nothing stored

    // Twenty valid entries load as the first 16: the surplus is cut off, and the list is not
    // treated as damaged.
    nlohmann::json twenty = nlohmann::json::array();
    for (const auto& a : apps(20))
        twenty.push_back({{"bundleID", a.bundleID}, {"name", a.name}});
    storeText(defaults, twenty.dump());
    EXPECT_EQ(AppKeyAllowlist::load(defaults), AppKeyAllowlist(apps(16)));

    // These faults cost at most their own entry: the first of two equal IDs wins, an ID without a
    // dot is dropped, a blank name becomes the ID's last piece, and an unknown key is ignored.
    storeText(defaults, R"([{"bundleID":"com.a.b","name":"First"},
                            {"bundleID":"com.a.b","name":"Second"},
                            {"bundleID":"nodot","name":"Dropped"},
                            {"bundleID":"com.a.c","name":"  ","extra":1}])");
    const auto mixed = AppKeyAllowlist::load(defaults);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->apps, (std::vector<AppKey>{{"com.a.b", "First"}, {"com.a.c", "c"}}));

    // These faults empty the whole list, even one with a single bad field. Comparing with an empty
    // list also demands a value, so a load that returned nullopt would fail here.
    for (std::string_view damaged :
         {R"([{"bundleID":"com.a.b"}])", R"([{"bundleID":"com.a.b","name":3}])", "{}", "not json",
          R"(["com.a.b"])", "[{\"bundleID\":\"com.a.b\",\"name\":\"\xff\"}]"}) {
        storeText(defaults, damaged);
        EXPECT_EQ(AppKeyAllowlist::load(defaults), AppKeyAllowlist{}) << damaged;
    }

    // A text where bytes belong is nothing stored, like an oversized list.
    defaults.set("appKeys.allowlist.v1", "[]");
    EXPECT_FALSE(AppKeyAllowlist::load(defaults));
    // Spaces between brackets are valid JSON, so the size alone decides: 65537 bytes is one over
    // the limit.
    std::string big(65537, ' ');
    big.front() = '[';
    big.back() = ']';
    storeText(defaults, big);
    EXPECT_FALSE(AppKeyAllowlist::load(defaults));
    // At 65536 bytes the list is read again and parses as empty. pop_back removed the closing
    // bracket, so the last space is overwritten with a new one.
    big.pop_back();
    big.back() = ']';
    storeText(defaults, big);
    EXPECT_EQ(AppKeyAllowlist::load(defaults), AppKeyAllowlist{});
}

TEST(AppKeyAllowlist, SaveAndLoad) {
    MemoryDefaultsStore defaults;
    const AppKeyAllowlist list({{"com.a.b", "Bé \"quoted\""}, {"org.kde.krita", "Krita"}});
    list.save(defaults);
    // The stored bytes are compared exactly: no spaces, bundleID before name, quotes escaped and
    // the accented letter kept as plain UTF-8.
    const auto data = defaults.data("appKeys.allowlist.v1");
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()),
              R"([{"bundleID":"com.a.b","name":"Bé \"quoted\""},)"
              R"({"bundleID":"org.kde.krita","name":"Krita"}])");
    EXPECT_EQ(AppKeyAllowlist::load(defaults), list);
}

TEST(AppKeyAllowlist, FirstRunTakesSuggestedInstalledAppsInInstalledOrder) {
    const std::vector<AppKey> installed = {
        {"com.apple.Safari", "Safari"}, {"org.gimp.GIMP", "GIMP"}, {"org.kde.krita", "Krita"}};
    const auto& suggested = vellox::probe::defaultAllowedApps();
    // The middle app is installed but not suggested, so it is left out. The other two keep their
    // order from the installed list.
    EXPECT_EQ(ids(AppKeyAllowlist::firstRun(installed, suggested)),
              (std::vector<std::string>{"com.apple.Safari", "org.kde.krita"}));
    EXPECT_TRUE(AppKeyAllowlist::firstRun({{"org.gimp.GIMP", "GIMP"}}, suggested).apps.empty());
}

TEST(AppKeyAllowlist, AddAndRemove) {
    // Fifteen is one below the limit, so the single successful add further down fills the list.
    AppKeyAllowlist list(apps(15));
    EXPECT_FALSE(list.isFull());
    EXPECT_FALSE(list.add(app(3)));                        // listed
    EXPECT_FALSE(list.add({"com..example", "Bad"}));       // empty piece
    EXPECT_FALSE(list.add({"com.example.x\xff", "Bad"}));  // not ASCII
    EXPECT_TRUE(list.add({"com.example.Sketch", " \t"}));  // name from the id
    EXPECT_EQ(list.apps.back().name, "Sketch");
    EXPECT_TRUE(list.isFull());
    // This app is new and valid, so the full list is the only ground for refusing it.
    EXPECT_FALSE(list.add(app(99)));

    // Removing one of 16 leaves 15 and moves app 2 up to index 1. Removing an unlisted ID changes
    // nothing.
    list.remove("com.example.app1");
    list.remove("com.example.absent");
    EXPECT_EQ(list.apps.size(), 15u);
    EXPECT_EQ(list.apps[1], app(2));
    EXPECT_TRUE(list.bundleIDs().contains("com.example.Sketch"));
    EXPECT_FALSE(list.contains("COM.EXAMPLE.SKETCH"));
}

TEST(AppKeyAllowlist, MoveLikeTheReorderGesture) {
    struct Case {
        std::set<std::size_t> sources;
        std::size_t destination;
        std::vector<std::string> expected;
    };
    const auto a = app(0).bundleID, b = app(1).bundleID, c = app(2).bundleID;
    // The destination is a gap counted before the moved rows are taken out. Moving row 0 to 2
    // therefore puts it before the old row 2, giving b, a, c, and moving it to 1 changes nothing.
    // A destination past the end means the end, and sources outside the list are ignored.
    const Case cases[] = {
        {{0}, 2, {b, a, c}},  {{2}, 0, {c, a, b}}, {{0}, 1, {a, b, c}},     {{0, 1}, 3, {c, a, b}},
        {{0}, 99, {b, c, a}}, {{7}, 0, {a, b, c}}, {{1, 9}, 99, {a, c, b}},
    };
    for (const auto& k : cases) {
        AppKeyAllowlist list(apps(3));
        list.move(k.sources, k.destination);
        EXPECT_EQ(ids(list), k.expected) << k.destination;
    }
}

TEST(AppKeyAllowlist, EditsFromTheIPad) {
    const auto installed = table(apps(30));
    AppKeyAllowlist list(apps(5));

    EXPECT_EQ(list.apply(*AppKeyEdit::add("com.example.app7"), {}), Refusal::notInstalled);
    EXPECT_EQ(list.apply(*AppKeyEdit::add("org.unknown.App"), installed), Refusal::notInstalled);
    EXPECT_EQ(list.apply(*AppKeyEdit::add("com.example.app1"), installed), Refusal::noChange);
    EXPECT_EQ(list.apply(*AppKeyEdit::add("com.example.app7"), installed), std::nullopt);
    // The edit carried only the ID, so the name App 7 must have come from the installed table.
    EXPECT_EQ(list.apps.back(), app(7));

    EXPECT_EQ(list.apply(*AppKeyEdit::remove("com.example.absent"), installed), Refusal::noChange);
    EXPECT_EQ(list.apply(*AppKeyEdit::remove("com.example.app7"), installed), std::nullopt);
    EXPECT_FALSE(list.contains("com.example.app7"));

    // An entry filed under another id does not count as installed.
    auto mislabelled = installed;
    mislabelled["com.example.app8"] = app(9);
    EXPECT_EQ(list.apply(*AppKeyEdit::add("com.example.app8"), mislabelled), Refusal::notInstalled);

    // Unlike the gesture's gap, an edit's position is where the app ends up. From 0 1 2 3 4 the
    // steps give 1 2 3 4 0, then 1 0 2 3 4, then 0 2 3 1 4.
    const std::string id0 = app(0).bundleID, id3 = app(3).bundleID;
    EXPECT_EQ(list.apply(*AppKeyEdit::move(id0, 10), installed), std::nullopt);  // past the end
    EXPECT_EQ(list.apps.back().bundleID, id0);
    EXPECT_EQ(list.apply(*AppKeyEdit::move(id0, 1), installed), std::nullopt);  // up
    EXPECT_EQ(list.apps[1].bundleID, id0);
    EXPECT_EQ(list.apply(*AppKeyEdit::move(app(1).bundleID, 3), installed), std::nullopt);  // down
    EXPECT_EQ(list.apps[3], app(1));
    const auto before = list;
    // App 3 already stands at index 2. That counts as success, while moving an unlisted app is
    // refused as noChange.
    EXPECT_EQ(list.apply(*AppKeyEdit::move(id3, 2), installed), std::nullopt);  // already there
    EXPECT_EQ(list, before);
    EXPECT_EQ(list.apply(*AppKeyEdit::move("com.example.absent", 0), installed), Refusal::noChange);
}

TEST(AppKeyAllowlist, EditsAgainstAFullList) {
    const auto installed = table(apps(30));
    AppKeyAllowlist list(apps(16));
    // The order of the checks shows once several reasons hold: not installed comes before already
    // listed, and already listed before full. A refused edit leaves the list as it was.
    EXPECT_EQ(list.apply(*AppKeyEdit::add("org.unknown.App"), installed), Refusal::notInstalled);
    EXPECT_EQ(list.apply(*AppKeyEdit::add("com.example.app2"), installed), Refusal::noChange);
    EXPECT_EQ(list.apply(*AppKeyEdit::add("com.example.app20"), installed), Refusal::full);
    EXPECT_EQ(list, AppKeyAllowlist(apps(16)));
}

TEST(AppKeyAllowlist, RefusalTexts) {
    EXPECT_EQ(rawValue(Refusal::malformed), "malformed");
    EXPECT_EQ(rawValue(Refusal::notInstalled), "notInstalled");
    EXPECT_EQ(rawValue(Refusal::full), "full");
    EXPECT_EQ(rawValue(Refusal::noChange), "noChange");
}

TEST(AppKeyAllowlist, LaunchOnlyListedInstalledApps) {
    const AppKeyAllowlist list(apps(2));
    // App 0 is both listed and installed, while apps 1 and 5 each meet one condition, so dropping
    // either check would fail a case.
    const std::unordered_map<std::string, std::filesystem::path> where = {
        {app(0).bundleID, "/usr/share/applications/app0.desktop"},
        {app(5).bundleID, "/usr/share/applications/app5.desktop"}};
    EXPECT_EQ(list.launchURL(app(0).bundleID, where),
              std::filesystem::path("/usr/share/applications/app0.desktop"));
    EXPECT_FALSE(list.launchURL(app(1).bundleID, where));  // listed, not installed
    EXPECT_FALSE(list.launchURL(app(5).bundleID, where));  // installed, not listed
}

}  // namespace
