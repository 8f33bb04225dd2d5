/*
 * Builds a real temporary folder tree and checks which desktop entries InstalledApps::locate lists
 * through LinuxAppFolderReader, then how the reader's own read refuses input.
 */
#include "CompanionLinux/LinuxAppFolderReader.h"

#include "VelloxCompanionCore/InstalledApps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace vellox::companion;
namespace fs = std::filesystem;

namespace {

std::string desktop(std::string_view name, std::string_view extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=true\n" +
           std::string(extra);
}

}  // namespace

TEST(LinuxAppFolderReader, ScansARealFolder) {
    const fs::path root = fs::temp_directory_path() /
                          ("vellox-apps-" + std::to_string(::getpid()) + "-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    const auto apps = root / "applications";
    fs::create_directories(apps / "vendor/deeper");
    fs::create_directories(root / "elsewhere");
    const auto write = [](const fs::path& path, const std::string& text) {
        std::ofstream(path) << text;
    };
    write(apps / "org.example.Sketch.desktop", desktop("Sketch"));
    write(apps / "vendor/org.example.Tool.desktop", desktop("Tool"));
    write(apps / "vendor/deeper/org.example.Deep.desktop", desktop("Deep"));
    write(apps / "org.example.Agent.desktop", desktop("Agent", "NoDisplay=true\n"));
    write(root / "elsewhere/org.example.Far.desktop", desktop("Far"));
    fs::create_directory_symlink(root / "elsewhere", apps / "linked");
    // Opening a FIFO to read waits for a writer, so a scan that tried to read this one could hang.
    ASSERT_EQ(::mkfifo((apps / "org.example.Pipe.desktop").c_str(), 0600), 0);

    LinuxAppFolderReader reader;
    const auto found = InstalledApps::locate(reader, {apps, root / "missing"}, {}, {});
    // Sketch and Tool remain: Deep lies two folders down, Agent is NoDisplay, Far is reached only
    // through a link, and the missing folder adds nothing.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (InstalledApp{{"org.example.Sketch", "Sketch"},
                                      apps / "org.example.Sketch.desktop"}));
    // The subfolder's name goes into the id, joined by a dash.
    EXPECT_EQ(found[1].key, (AppKey{"vendor-org.example.Tool", "Tool"}));

    // A file longer than the limit gives nothing, not its first 4 bytes.
    EXPECT_FALSE(reader.read(apps / "org.example.Sketch.desktop", 4));
    EXPECT_FALSE(reader.read(apps / "vendor", 1 << 20));
    fs::remove_all(root);
}
