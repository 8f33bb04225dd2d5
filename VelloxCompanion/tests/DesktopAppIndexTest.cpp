/*
 * Checks how a window is traced back to an installed app. Exec lines are reduced to a bare program
 * name, and entries held in memory are built into an index that is then asked for the owner of a
 * window. The window cases reach their entry by its declared class, its ID or its program, and
 * some must find none.
 */
#include "VelloxCompanion/DesktopAppIndex.h"

#include "VelloxCompanionCore/MemoryAppFolderReader.h"

#include <gtest/gtest.h>

namespace vellox::companion {
namespace {

TEST(DesktopAppIndex, FindsTheProgramOfAnExecLine) {
    // Quotes keep a path with a space together, and the folder is dropped. Behind env the
    // assignments are skipped, so GDK_BACKEND=x11 is passed over and krita is found; with nothing
    // after A=1 there is no program.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"gimp-2.10 %U", "gimp-2.10"},
        {"/usr/bin/inkscape --pipe %F", "inkscape"},
        {"\"/opt/My App/bin/app\" --new", "app"},
        {"env GDK_BACKEND=x11 /usr/bin/krita %f", "krita"},
        {"env A=1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [exec, program] : cases)
        EXPECT_EQ(DesktopAppIndex::programOf(exec), program) << exec;
}

TEST(DesktopAppIndex, MatchesAWindowByClassThenIdThenProgram) {
    MemoryAppFolderReader reader;
    const std::filesystem::path folder = "/usr/share/applications";
    reader.addFile(folder / "org.inkscape.Inkscape.desktop",
                   "[Desktop Entry]\nType=Application\nName=Inkscape\nExec=inkscape %F\n");
    reader.addFile(folder / "org.gimp.GIMP.desktop",
                   "[Desktop Entry]\nType=Application\nName=GNU Image Manipulation Program\n"
                   "Exec=gimp-2.10 %U\nTryExec=/usr/bin/gimp-2.10\n");
    reader.addFile(folder / "com.visualstudio.code.desktop",
                   "[Desktop Entry]\nType=Application\nName=Code\n"
                   "Exec=/usr/share/code/code\nStartupWMClass=Code\n");
    reader.addFile(folder / "org.invisible-island.xterm.desktop",
                   "[Desktop Entry]\nType=Application\nName=XTerm\nExec=xterm\n");
    const auto apps = DesktopAppIndex::build(reader, {folder});
    ASSERT_EQ(apps.size(), 4u);

    struct Case {
        WindowOwner owner;
        std::optional<std::string> id;
    };
    // The third step is needed for gimp-2.10: it equals neither a declared class nor the ID's last
    // part GIMP, but it is the program on the Exec line. An owner with three empty names must not
    // match an entry that lacks a field.
    const Case cases[] = {
        {{"code", "Code", "code"}, "com.visualstudio.code"},                    // StartupWMClass
        {{"org.inkscape.Inkscape", "Inkscape", "x"}, "org.inkscape.Inkscape"},  // id's last part
        {{"xterm", "XTerm", ""}, "org.invisible-island.xterm"},      // id's last part, any case
        {{"gimp-2.10", "Gimp-2.10", "gimp-2.10"}, "org.gimp.GIMP"},  // program
        {{"unknown", "Unknown", "unknown"}, std::nullopt},
        {{"", "", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The result is null when no entry fits, so it is turned into an optional before its ID is
        // compared.
        const DesktopApp* found = DesktopAppIndex::match(apps, c.owner);
        EXPECT_EQ(found ? std::optional(found->app.key.bundleID) : std::nullopt, c.id)
            << c.owner.wmClass;
    }
}

}  // namespace
}  // namespace vellox::companion
