#include "PenInputLinux/KeyboardLayoutNames.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace vellox::probe;
using namespace std::string_literals;

TEST(KeyboardLayoutNames, ReadsTheXServerPropertyAndTheKeyboardFile) {
    const auto fromX =
        KeyboardLayoutNames::fromRulesProperty("evdev\0pc105\0de,us\0nodeadkeys,\0grp:alt\0"s);
    EXPECT_EQ(fromX, (KeyboardLayoutNames{"evdev", "pc105", "de,us", "nodeadkeys,", "grp:alt",
                                          "the X server"}));
    // Without a trailing NUL, and with fields missing.
    EXPECT_EQ(KeyboardLayoutNames::fromRulesProperty("evdev\0\0fr"s)->layout, "fr");
    EXPECT_EQ(KeyboardLayoutNames::fromRulesProperty("evdev\0pc105\0\0\0"s), std::nullopt);
    EXPECT_EQ(KeyboardLayoutNames::fromRulesProperty(""), std::nullopt);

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
    EXPECT_EQ(fromFile->description(), "\"fr (oss)\" from ");
    EXPECT_EQ(KeyboardLayoutNames::fromKeyboardFile("XKBMODEL=pc105\n#XKBLAYOUT=de\n"),
              std::nullopt);
}

TEST(KeyboardLayoutNames, DiscoveryAsksTheXServerThenTheFileThenFallsBack) {
    char path[] = "/tmp/vellox-keyboardXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << "XKBLAYOUT=\"de\"\nXKBVARIANT=\"nodeadkeys\"\n";

    // On a Wayland session the X server is not asked, even when one answers.
    const auto fromFile = KeyboardLayoutNames::discover({":no-such-display", false, path});
    EXPECT_EQ(fromFile.layout, "de");
    EXPECT_EQ(fromFile.variant, "nodeadkeys");
    EXPECT_EQ(fromFile.source, path);
    // No X server answers and no file: us.
    EXPECT_EQ(KeyboardLayoutNames::discover({":no-such-display", true, "/nonexistent/keyboard"}),
              KeyboardLayoutNames::fallback());

    std::string why;
    auto server = vellox::testsupport::XvfbServer::start(why);
    if (!server) {
        std::remove(path);
        GTEST_SKIP() << why;
    }
    // Xvfb keeps the names it compiled its keymap from: evdev rules, us.
    const auto fromX = KeyboardLayoutNames::discover({server->displayName(), true, path});
    EXPECT_EQ(fromX.source, "the X server");
    EXPECT_EQ(fromX.rules, "evdev");
    EXPECT_EQ(fromX.layout, "us");
    std::remove(path);
}
