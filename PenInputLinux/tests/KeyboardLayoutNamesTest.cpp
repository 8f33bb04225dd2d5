/*
 * Checks how the keyboard layout in use is found, and that an ambiguous answer counts as unknown.
 * The first tests feed fixed text and lists to the parser of each source. The last runs discovery
 * against real files and an Xvfb server, then follows a layout switch through XkbKeyboardReader.
 * It needs setxkbmap installed, and its steps build on each other because they share one file and
 * one server.
 */
#include "PenInputLinux/KeyboardLayoutNames.h"
#include "PenInputLinux/X11Headers.h"
#include "PenInputLinux/XkbKeyboardReader.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

using namespace vellox::probe;
using namespace std::string_literals;

TEST(KeyboardLayoutNames, ReadsTheXServerPropertyAndTheKeyboardFile) {
    // The s suffix keeps the embedded NULs that separate the fields; a plain literal would end at
    // "evdev". Variants pair with layouts by position, so "nodeadkeys," gives de a variant and us
    // none, and the trailing comma must survive.
    const auto fromX =
        KeyboardLayoutNames::fromRulesProperty("evdev\0pc105\0de,us\0nodeadkeys,\0grp:alt\0"s);
    EXPECT_EQ(fromX, (KeyboardLayoutNames{"evdev", "pc105", "de,us", "nodeadkeys,", "grp:alt",
                                          "the X server", "", 0}));
    // Without a trailing NUL, and with fields missing.
    EXPECT_EQ(KeyboardLayoutNames::fromRulesProperty("evdev\0\0fr"s)->layout, "fr");
    // Rules and model alone are not enough: an empty layout field means no answer.
    EXPECT_EQ(KeyboardLayoutNames::fromRulesProperty("evdev\0pc105\0\0\0"s), std::nullopt);
    EXPECT_EQ(KeyboardLayoutNames::fromRulesProperty(""), std::nullopt);

    // Mixes double quotes, single quotes, spaces around the equals sign, a comment and an
    // unrelated key.
    const auto fromFile = KeyboardLayoutNames::fromKeyboardFile("# KEYBOARD CONFIGURATION FILE\n"
                                                                "XKBMODEL=\"pc105\"\n"
                                                                "XKBLAYOUT='fr'\n"
                                                                "  XKBVARIANT = \"oss\" \n"
                                                                "XKBOPTIONS=\"\"\n"
                                                                "BACKSPACE=\"guess\"\n");
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->model, "pc105");
    EXPECT_EQ(fromFile->layout, "fr");
    EXPECT_EQ(fromFile->variant, "oss");
    EXPECT_EQ(fromFile->options, "");
    // The parser is given text and no path, so nothing follows "from"; discover supplies the
    // source, as the last test shows.
    EXPECT_EQ(fromFile->description(), "\"fr (oss)\" from ");
    // A commented-out layout does not count, which leaves only a model.
    EXPECT_EQ(KeyboardLayoutNames::fromKeyboardFile("XKBMODEL=pc105\n#XKBLAYOUT=de\n"),
              std::nullopt);
}

// GNOME names the layout in use first among the most recently used sources; KDE stores no
// active one, so only a single layout tells.
TEST(KeyboardLayoutNames, ReadsTheSessionsConfiguredSources) {
    using Sources = std::vector<KeyboardLayoutNames::InputSource>;
    // A source id holds layout and variant joined by a plus: "de+nodeadkeys" splits into "de" and
    // "nodeadkeys".
    const Sources deUs{{"xkb", "de+nodeadkeys"}, {"xkb", "us"}};
    // The recently used list decides over the configured order, so us wins although de stands
    // first.
    const auto mru = KeyboardLayoutNames::fromInputSources(deUs, {{"xkb", "us"}}, {"caps:none"});
    ASSERT_TRUE(mru);
    EXPECT_EQ(mru->layout, "us");
    EXPECT_EQ(mru->options, "caps:none");
    const auto single = KeyboardLayoutNames::fromInputSources({{"xkb", "de+nodeadkeys"}}, {}, {});
    ASSERT_TRUE(single);
    EXPECT_EQ(single->layout, "de");
    EXPECT_EQ(single->variant, "nodeadkeys");
    // Several and none used yet, an input method in use, nothing at all: not known.
    EXPECT_FALSE(KeyboardLayoutNames::fromInputSources(deUs, {}, {}));
    // An input method's id is not an xkb layout name, so even a single source tells nothing.
    EXPECT_FALSE(KeyboardLayoutNames::fromInputSources({{"ibus", "anthy"}}, {}, {}));
    EXPECT_FALSE(KeyboardLayoutNames::fromInputSources({}, {}, {}));

    const auto kde = KeyboardLayoutNames::fromKdeConfig(
        "[Layout]\nDisplayNames=\nLayoutList=fr\nOptions=compose:ralt\nUse=true\n");
    ASSERT_TRUE(kde);
    EXPECT_EQ(kde->layout, "fr");
    EXPECT_EQ(kde->options, "compose:ralt");
    EXPECT_FALSE(KeyboardLayoutNames::fromKdeConfig("[Layout]\nLayoutList=de,us\nUse=true\n"));
    // Use=false makes the list void, even with a single layout in it.
    EXPECT_FALSE(KeyboardLayoutNames::fromKdeConfig("[Layout]\nLayoutList=de\nUse=false\n"));
}

TEST(KeyboardLayoutNames, DiscoveryReadsTheXServersKeymapThenTheSessionThenTheFile) {
    char path[] = "/tmp/vellox-keyboardXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The unnamed stream closes at the end of the statement, so the text is on disk before
    // discover reads it.
    std::ofstream(path) << "XKBLAYOUT=\"us\"\n";

    // Neither the display nor the kxkbrc path exists, which leaves the keyboard file to answer.
    KeyboardLayoutPlaces places{":no-such-display", true, path, "/nonexistent/kxkbrc", ""};
    const auto fromFile = KeyboardLayoutNames::discover(places);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->layout, "us");
    EXPECT_EQ(fromFile->source, path);
    // Several layouts in the file, or no file: the layout in use is not known.
    std::ofstream(path) << "XKBLAYOUT=\"de,us\"\n";
    EXPECT_EQ(KeyboardLayoutNames::discover(places), std::nullopt);
    places.keyboardFile = "/nonexistent/keyboard";
    EXPECT_EQ(KeyboardLayoutNames::discover(places), std::nullopt);

    std::string why;
    auto server = vellox::testsupport::XvfbServer::start(why);
    if (!server) {
        // GTEST_SKIP returns from the test, so the file has to be removed first.
        std::remove(path);
        GTEST_SKIP() << why;
    }
    // The X server's keymap itself (here de, us with us in use) wins over a file that says us.
    std::ofstream(path) << "XKBLAYOUT=\"us\"\n";
    const std::string set = "setxkbmap -display " + server->displayName() + " -layout de,us";
    ASSERT_EQ(std::system(set.c_str()), 0);
    places.xDisplay = server->displayName();
    places.keyboardFile = path;
    const auto fromX = KeyboardLayoutNames::discover(places);
    ASSERT_TRUE(fromX);
    EXPECT_EQ(fromX->source, "the X server");
    EXPECT_NE(fromX->keymap.find("xkb_symbols"), std::string::npos);
    EXPECT_EQ(fromX->layoutIndex, 0u);
    // Taken from the keymap, the layout is the group's descriptive name and not the short "de"
    // given to setxkbmap.
    EXPECT_EQ(fromX->layout, "German");
    std::remove(path);

    // The layout switched to is read again from the same connection; a server gone says nothing.
    auto reader = XkbKeyboardReader::open(server->displayName());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->currentLayout(), 0u);
    // A second connection makes the switch, so the reader has to notice a change made by another
    // client. Groups count from 0, so locking group 1 selects us.
    Display* display = XOpenDisplay(server->displayName().c_str());
    ASSERT_NE(display, nullptr);
    XkbLockGroup(display, XkbUseCoreKbd, 1);
    // Waits until the server has handled the lock; without it the reader could ask too early and
    // still see group 0.
    XSync(display, x11::False);
    XCloseDisplay(display);
    EXPECT_EQ(reader->currentLayout(), 1u);
    EXPECT_EQ(reader->keymap()->layout, "English (US)");
    // Has to come last, since the steps above need the server running.
    server.reset();
    EXPECT_EQ(reader->currentLayout(), std::nullopt);
}
