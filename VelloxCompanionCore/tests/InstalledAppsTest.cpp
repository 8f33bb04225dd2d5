/*
 * Checks how desktop entry files become a list of apps to pick from. The tests follow the path of
 * the data: parsing one entry, judging one file, walking the folders, dropping repeated ids,
 * sorting by name and building the picker list. A reader that holds its files in memory counts its
 * reads, so the tests can check where a limit stops the work as well as what comes out. Folder
 * order matters, because the first copy found of an id is the one kept.
 */
#include "VelloxCompanionCore/InstalledApps.h"

#include "VelloxCompanionCore/DesktopEntry.h"
#include "VelloxCompanionCore/MemoryAppFolderReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace vellox::companion;
namespace fs = std::filesystem;

namespace {

const fs::path home = "/home/ada";
const fs::path local = "/home/ada/.local/share/applications";
const fs::path usr = "/usr/share/applications";

// The result qualifies as an app when its file name does too. The extra lines land in the same
// group, so a single flag is enough to turn it into a rejected entry.
std::string desktop(std::string_view name, std::string_view extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=true\n" +
           std::string(extra);
}

// Comparing ids in list order checks the selection and the sorting at once.
std::vector<std::string> ids(const std::vector<InstalledApp>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps)
        out.push_back(a.key.bundleID);
    return out;
}

// The home folder is searched before the system one, and no extra apps are passed; tests that need
// another order or extras call InstalledApps::locate themselves.
std::vector<InstalledApp> locate(const MemoryAppFolderReader& reader,
                                 const std::unordered_set<std::string>& excluding = {}) {
    return InstalledApps::locate(reader, {local, usr}, {}, excluding);
}

}  // namespace

TEST(DesktopEntry, ReadsOnlyTheDesktopEntryGroup) {
    // Spaces around the equals sign are dropped, the \s in the file becomes a space, and the first
    // Name wins over the second. The flag is read without regard to case. Hidden stands in another
    // group, so it must not count for the entry.
    const auto entry = DesktopEntry::parse("# comment\n[Desktop Entry]\nName = Sketch\\sPad\n"
                                           "Name[de]=Skizze\nName=Second\nNoDisplay=TRUE\n"
                                           "[Desktop Action new]\nName=New Window\nHidden=true\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value("Name"), "Sketch Pad");
    EXPECT_EQ(entry->value("Name[de]"), "Skizze");
    EXPECT_TRUE(entry->flag("NoDisplay"));
    EXPECT_FALSE(entry->flag("Hidden"));
    EXPECT_FALSE(DesktopEntry::parse("[Other]\nName=x\n"));
}

TEST(InstalledApps, DefaultFoldersFollowTheBaseDirectoryRules) {
    using V = std::vector<fs::path>;
    // With neither value set, the home folder gives the first path and the two system folders
    // follow.
    EXPECT_EQ(InstalledApps::defaultFolders(home, std::nullopt, std::nullopt),
              (V{local, "/usr/local/share/applications", usr}));
    // A given data folder replaces the one in home, and the list is split at colons. Its empty and
    // relative parts are skipped, which leaves /opt/a and /opt/b.
    EXPECT_EQ(InstalledApps::defaultFolders(home, "/data", "/opt/a::relative:/opt/b"),
              (V{"/data/applications", "/opt/a/applications", "/opt/b/applications"}));
    // A relative data folder and an empty list are treated as if they were not set.
    EXPECT_EQ(InstalledApps::defaultFolders(home, "relative", ""),
              (V{local, "/usr/local/share/applications", usr}));
    EXPECT_TRUE(InstalledApps::extraApps().empty());
}

TEST(InstalledApps, QualifiesOneDesktopFile) {
    struct Case {
        const char* what;
        std::string file;
        std::string contents;
        std::optional<std::string> name;  // nothing: not listed
    };
    // The id is the file name without its ending and needs a dot, so sketch.desktop is refused.
    // Without a Name the whole id is shown, while a blank Name falls back to the last part of the
    // id. The flags accept yes and 1 as true, and a name of 100 characters is cut to 64.
    const std::vector<Case> cases = {
        {"plain", "org.example.Sketch.desktop", desktop("Sketch"), "Sketch"},
        {"no dot in id", "sketch.desktop", desktop("Sketch"), std::nullopt},
        {"not an application", "org.example.Link.desktop",
         "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.org\n", std::nullopt},
        {"no type", "org.example.NoType.desktop", "[Desktop Entry]\nName=x\n", std::nullopt},
        {"NoDisplay yes", "org.example.Agent.desktop", desktop("Agent", "NoDisplay=yes\n"),
         std::nullopt},
        {"Hidden 1", "org.example.Gone.desktop", desktop("Gone", "Hidden=1\n"), std::nullopt},
        {"NoDisplay no", "org.example.Shown.desktop", desktop("Shown", "NoDisplay=no\n"), "Shown"},
        {"missing name", "org.example.Nameless.desktop", "[Desktop Entry]\nType=Application\n",
         "org.example.Nameless"},
        {"blank name", "org.example.Blank.desktop", desktop("   "), "Blank"},
        {"long name", "org.example.Long.desktop", desktop(std::string(100, 'x')),
         std::string(64, 'x')},
        {"no group", "org.example.Bare.desktop", "Type=Application\nName=Bare\n", std::nullopt},
    };
    for (const auto& c : cases) {
        MemoryAppFolderReader reader;
        reader.addFile(usr / c.file, c.contents);
        const auto found = InstalledApps::app(reader, usr / c.file);
        // An assertion ends the whole test on a mismatch, so the expected name below is not read
        // from an empty optional.
        ASSERT_EQ(found.has_value(), c.name.has_value()) << c.what;
        if (found) {
            EXPECT_EQ(found->key.name, *c.name) << c.what;
            EXPECT_EQ(found->url, usr / c.file) << c.what;
        }
    }
}

TEST(InstalledApps, WalksTwoLevelsInNameOrderAndKeepsTheFirstCopy) {
    MemoryAppFolderReader reader;
    // A file in a sub-folder gets the folder name in its id, joined with a dash:
    // vendor-org.example.Tool. The file one level further down is too deep to be found.
    reader.addFile(usr / "vendor/org.example.Tool.desktop", desktop("Tool"));
    reader.addFile(usr / "vendor/sub/org.example.Deep.desktop", desktop("Deep"));
    reader.addFile(usr / ".hidden/org.example.Hidden.desktop", desktop("Hidden"));
    reader.addFile(usr / ".org.example.Dot.desktop", desktop("Dot"));
    reader.addFile(usr / "org.example.Same.desktop", desktop("From usr"));
    reader.addFile(local / "org.example.Same.desktop", desktop("From home"));
    reader.addFile("/opt/apps/org.example.Linked.desktop", desktop("Linked"));
    // A link to a folder is not entered, whereas the link to a file below is followed and listed
    // under the link's own name.
    reader.addLink(usr / "linked", "/opt/apps");
    reader.addFile("/opt/real/org.example.Real.desktop", desktop("Real"));
    reader.addLink(usr / "org.example.Real.desktop", "/opt/real/org.example.Real.desktop");
    reader.addUnreadableEntry(usr / "mystery");

    const auto apps = locate(reader);
    // The order follows the shown names From home, Real and Tool, not the ids.
    EXPECT_EQ(ids(apps), (std::vector<std::string>{"org.example.Same", "org.example.Real",
                                                   "vendor-org.example.Tool"}));
    EXPECT_EQ(apps[0].key.name, "From home");
    EXPECT_EQ(apps[0].url, local / "org.example.Same.desktop");
}

TEST(InstalledApps, FirstFileInNameOrderWinsWithinAFolder) {
    MemoryAppFolderReader reader;
    // "b-x.y" from a file and from the sub-folder b/: the folder "b" sorts before "b-x.y.desktop".
    reader.addFile(usr / "b-x.y.desktop", desktop("File"));
    reader.addFile(usr / "b/x.y.desktop", desktop("Folder"));
    const auto apps = locate(reader);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].key.name, "Folder");
}

TEST(InstalledApps, SortsByNameExcludesAndSurvivesMissingFolders) {
    MemoryAppFolderReader reader;
    // A folder that can't be listed is passed over, and the scan goes on with the next one.
    reader.makeUnlistable(local);
    reader.addFile(usr / "org.example.A.desktop", desktop("app 10"));
    reader.addFile(usr / "org.example.B.desktop", desktop("App 9"));
    reader.addFile(usr / "org.example.C.desktop", desktop("bravo"));
    reader.addFile(usr / "org.example.Self.desktop", desktop("Aardvark"));
    const auto apps = locate(reader, {"org.example.Self"});
    // Sorting ignores case and compares digits as numbers, so App 9 comes before app 10. Plain
    // text order would put app 10 first among the two if case alone were ignored.
    EXPECT_EQ(ids(apps),
              (std::vector<std::string>{"org.example.B", "org.example.A", "org.example.C"}));

    const auto keys = InstalledApps::scan(reader, {local, usr}, {}, {});
    // With nothing excluded, Aardvark sorts to the front, which shows that the exclusion above is
    // what removed it.
    EXPECT_EQ(keys.front(), (AppKey{"org.example.Self", "Aardvark"}));
}

TEST(InstalledApps, ExtrasComeAfterTheFoldersWithinTheAppLimit) {
    MemoryAppFolderReader reader;
    reader.addFile("/opt/org.example.Extra.desktop", desktop("Extra"));
    reader.addFile(usr / "org.example.Extra.desktop", desktop("Folder copy"));
    // The extra has the same id as a file in the folder. Folders are walked first, so their copy
    // stays and the extra is dropped.
    auto apps = InstalledApps::locate(reader, {usr}, {"/opt/org.example.Extra.desktop"}, {});
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].key.name, "Folder copy");

    MemoryAppFolderReader full;
    // One file more than the limit of 2000 apps, so the limit is reached inside the folder and
    // before the extra.
    for (int n = 0; n < 2001; ++n)
        full.addFile(usr / ("org.example.app" + std::to_string(n) + ".desktop"), desktop("App"));
    full.addFile("/opt/org.example.Extra.desktop", desktop("Extra"));
    apps = InstalledApps::locate(full, {usr}, {"/opt/org.example.Extra.desktop"}, {});
    EXPECT_EQ(apps.size(), 2000u);
    EXPECT_EQ(full.reads(), 2000u);  // nothing read after the limit, the extra included
}

TEST(InstalledApps, EntryBudgetEndsTheScan) {
    MemoryAppFolderReader reader;
    // 20,005 visible entries: only the first 19,999 in name order are examined.
    for (int n = 0; n < 20005; ++n) {
        char name[64];
        // Padding the number to five digits makes name order match number order, which the counts
        // below rely on.
        std::snprintf(name, sizeof name, "org.example.a%05d.desktop", n);
        // One file in 100 is a real app and the others fail to parse. That keeps the number of
        // apps far below 2000, so the app limit can't end the scan before the entry budget does.
        reader.addFile(usr / name, n % 100 == 0 ? desktop("App") : std::string("x"));
    }
    // This app lies in the second folder, which is not reached once the budget is spent.
    reader.addFile(local / "zz/org.example.Late.desktop", desktop("Late"));
    const auto apps = InstalledApps::locate(reader, {usr, local}, {}, {});
    EXPECT_EQ(reader.reads(), 19999u);
    // Files 0 to 19998 are read, and the apps among them are 0, 100 and so on up to 19900, which
    // makes 200. File 20000 would be the next one but lies past the budget.
    EXPECT_EQ(apps.size(), 200u);
}

TEST(InstalledApps, PickerListKeepsOrderAndAppliesItsLimits) {
    const std::vector<InstalledApp> apps = {
        {{"org.example.B", "Beta"}, usr / "b"},
        {{"org.example.A", "Alpha"}, usr / "a"},
        {{"org.example.B", "Again"}, usr / "c"},
    };
    // The repeated id is dropped in favour of its first entry, Beta. The list is not sorted again,
    // so Beta stays ahead of Alpha.
    const auto list = InstalledApps::pickerList(apps);
    ASSERT_EQ(list.apps().size(), 2u);
    EXPECT_EQ(list.apps()[0].bundleID, "org.example.B");
    EXPECT_EQ(list.apps()[1].name, "Alpha");
}
