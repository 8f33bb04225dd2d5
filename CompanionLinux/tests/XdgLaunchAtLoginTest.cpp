/*
 * Tests the switch that starts the program at login, against a real folder on disk. The fixture
 * gives each of its tests an empty configuration folder; the tests then drive the switch and
 * inspect the desktop entry, or plant an entry and ask for the state. The last test needs no
 * folder, since it checks only how a program path is quoted for the Exec line.
 */
#include "CompanionLinux/XdgLaunchAtLogin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace vellox::companion {
namespace {

using State = LaunchAtLogin::State;

class XdgLaunchAtLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's with the name it picked, so this must be a writable array,
        // not a pointer to a literal.
        char pattern[] = "/tmp/vellox-autostart-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        config = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(config); }

    std::string entry() const {
        std::ifstream in(config / "autostart" / "vellox.desktop");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void writeEntry(const std::string& text) const {
        std::filesystem::create_directories(config / "autostart");
        std::ofstream(config / "autostart" / "vellox.desktop") << text;
    }

    std::filesystem::path config;
};

TEST_F(XdgLaunchAtLoginTest, SwitchingOnWritesTheEntryAndOffRemovesIt) {
    XdgLaunchAtLogin login(config, "/opt/vellox/bin/vellox", "vellox");
    EXPECT_EQ(login.state(), State::off());
    EXPECT_EQ(login.set(false), std::nullopt);  // nothing to remove is fine

    EXPECT_EQ(login.set(true), std::nullopt);
    EXPECT_EQ(login.state(), State::on());
    EXPECT_EQ(entry(), "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Stylora\n"
                       "Comment=Use your iPad as a pen tablet\n"
                       "Exec=\"/opt/vellox/bin/vellox\"\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n");
    // The expected mode is 0644 less whatever the process's umask takes away: 022 leaves 0644, 077
    // leaves 0600. umask() can only be read by setting it, so the lambda sets 0 and puts the old
    // value straight back.
    struct stat info {};
    ASSERT_EQ(stat((config / "autostart" / "vellox.desktop").c_str(), &info), 0);
    EXPECT_EQ(
        info.st_mode & 0777, 0644u & ~[] {
            mode_t m = umask(0);
            umask(m);
            return m;
        }());

    EXPECT_EQ(login.set(false), std::nullopt);
    EXPECT_EQ(login.state(), State::off());
    EXPECT_FALSE(std::filesystem::exists(config / "autostart" / "vellox.desktop"));
}

TEST_F(XdgLaunchAtLoginTest, AnEntrySwitchedOffElsewhereReadsOff) {
    // One object serves every case: the state has to follow what the file holds now, not what it
    // held when the object was made.
    XdgLaunchAtLogin login(config, "/usr/bin/vellox", "vellox");
    writeEntry("[Desktop Entry]\nType=Application\nExec=vellox\nHidden=true\n");
    EXPECT_EQ(login.state(), State::off());
    writeEntry("[Desktop Entry]\nExec=vellox\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_EQ(login.state(), State::off());
    writeEntry("not a desktop entry");
    EXPECT_EQ(login.state(), State::off());
    writeEntry("[Desktop Entry]\nExec=vellox\n");
    EXPECT_EQ(login.state(), State::on());
    // Same entry as the one just read as on, padded with a comment line, so only its size past
    // maxEntryBytes can turn it off.
    writeEntry("[Desktop Entry]\nExec=vellox\n" +
               std::string(XdgLaunchAtLogin::maxEntryBytes, '#'));
    EXPECT_EQ(login.state(), State::off());
}

TEST_F(XdgLaunchAtLoginTest, UnavailableWithoutAFolderOrAUsableProgramPath) {
    const State noFolder =
        State::unavailable("Stylora cannot find your configuration folder to start it at login.");
    const State noProgram = State::unavailable(
        "Stylora cannot tell where it is installed, so it cannot start at login.");
    EXPECT_EQ(XdgLaunchAtLogin(std::nullopt, "/usr/bin/vellox", "vellox").state(), noFolder);
    EXPECT_EQ(XdgLaunchAtLogin("relative", "/usr/bin/vellox", "vellox").state(), noFolder);
    EXPECT_EQ(XdgLaunchAtLogin(config, std::nullopt, "vellox").state(), noProgram);
    XdgLaunchAtLogin newline(config, "/tmp/a\nb/vellox", "vellox");
    EXPECT_EQ(newline.state(), noProgram);
    // A refused switch-on returns the same reason the state gives, and leaves not even the
    // autostart folder behind.
    EXPECT_EQ(newline.set(true), noProgram.reason);
    EXPECT_FALSE(std::filesystem::exists(config / "autostart"));
}

TEST(XdgLaunchAtLoginExec, QuotesAndEscapesEveryReservedCharacter) {
    // Two layers of escaping add up here: quoting puts a backslash before a quote, dollar,
    // backtick or backslash, then the entry's string rules double every backslash. So $ gains two
    // backslashes, and one backslash becomes four. A percent sign is doubled because Exec uses it
    // for field codes. Control characters give no argument at all.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/usr/bin/vellox", "\"/usr/bin/vellox\""},
        {"/home/a b/vellox", "\"/home/a b/vellox\""},
        {"/x/100%/v", "\"/x/100%%/v\""},
        {"/x/\"$`/v", "\"/x/\\\\\"\\\\$\\\\`/v\""},
        {"/x\\y", "\"/x\\\\\\\\y\""},
        {"/x\ty", std::nullopt},
        {"/x\x7fy", std::nullopt},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(XdgLaunchAtLogin::execArgument(path), expected) << path;
}

}  // namespace
}  // namespace vellox::companion
