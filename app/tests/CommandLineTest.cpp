/*
 * Checks how command lines are answered without starting the program. Both tests go through one
 * helper, which passes an argument list to answerCommandLine and captures its two output streams
 * as strings. The first test covers the help and version texts; the second walks a table of
 * argument lists that run the program, answer with status 0 or are refused with status 2.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using vellox::app::CommandLineAnswer;

struct Answer {
    CommandLineAnswer answer;
    std::string out;
    std::string err;
};

Answer answer(std::vector<const char*> args) {
    // The program's name goes first, as in a real argv, so cases list only what follows it: an
    // empty list becomes a count of 1.
    args.insert(args.begin(), "vellox");
    std::ostringstream out, err;
    const auto answer = vellox::app::answerCommandLine(static_cast<int>(args.size()), args.data(),
                                                       "1.4.2", out, err);
    return {answer, out.str(), err.str()};
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputAndEnd) {
    const Answer help = answer({"--help"});
    EXPECT_EQ(help.answer.exitStatus, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: vellox [--help | --version] [Qt options]\n"))
        << help.out;
    EXPECT_NE(help.out.find("-session"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    const Answer version = answer({"--version"});
    EXPECT_EQ(version.answer.exitStatus, 0);
    EXPECT_EQ(version.out, "Stylora 1.4.2\n");
    EXPECT_EQ(version.err, "");
}

// Qt's own options run the program, as they run every Qt program (a session manager restores it
// with -session <id>); the program reads only where the windows go. Anything else ends with
// status 2, naming the option and showing the usage on standard error.
TEST(CommandLine, QtOptionsRunTheProgramAndAnythingElseIsRefused) {
    // An unset status means the program runs, and only then are platform and display compared,
    // unset meaning that the option was not given. The refusal is read only for status 2.
    struct Case {
        std::vector<const char*> args;
        std::optional<int> status;
        std::optional<std::string> platform = {};
        std::optional<std::string> display = {};
        const char* refusal = "";  // the line before the usage, when refused
    };
    // A repeated option takes its last value: xcb then offscreen gives offscreen. An option that
    // needs a value takes the next word even if it starts with a dash, so -not-an-option is
    // accepted after -qwindowtitle.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"-session", "10d2a8e5f1c0001"}, std::nullopt},
        {{"-platform", "xcb"}, std::nullopt, "xcb"},
        {{"-style", "fusion"}, std::nullopt},
        {{"-style=fusion", "-reverse"}, std::nullopt},
        {{"-display", ":3", "-platform", "offscreen"}, std::nullopt, "offscreen", ":3"},
        {{"--platform", "xcb", "--display", ":4"}, std::nullopt, "xcb", ":4"},
        {{"-platform", "xcb", "-platform", "offscreen"}, std::nullopt, "offscreen"},
        {{"-qwindowtitle", "-not-an-option", "-name", "stylora"}, std::nullopt},
        {{"-stylesheet", "/tmp/a.qss", "-widgetcount", "-qmljsdebugger=port:5555"}, std::nullopt},
        // Ours still answer beside Qt's, and Qt's never stop them.
        {{"-style", "fusion", "--version"}, 0},
        {{"--help", "-session", "x"}, 0},
        {{"-h"}, 2, {}, {}, "unknown option '-h'"},
        {{"--verbose"}, 2, {}, {}, "unknown option '--verbose'"},
        {{"settings"}, 2, {}, {}, "unknown option 'settings'"},
        {{"-platform", "xcb", "extra"}, 2, {}, {}, "unknown option 'extra'"},
        {{"--help", "--version"}, 2, {}, {}, "unknown option '--version'"},
        {{"--version", "extra"}, 2, {}, {}, "unknown option 'extra'"},
        {{""}, 2, {}, {}, "unknown option ''"},
        {{"-session"}, 2, {}, {}, "option '-session' needs a value"},
        {{"-style", "fusion", "--display"}, 2, {}, {}, "option '--display' needs a value"},
        {{"-style:fusion"}, 2, {}, {}, "unknown option '-style:fusion'"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* arg : c.args)
            line += std::string(" ") + arg;
        SCOPED_TRACE("vellox" + line);
        const Answer got = answer(c.args);
        EXPECT_EQ(got.answer.exitStatus, c.status);
        // An unset optional also differs from 2, so this branch takes both the cases that run the
        // program and those that answer with 0.
        if (c.status != 2) {
            EXPECT_EQ(got.err, "");
            // True only for an unset status: a 0 is still a set value, so the help and version
            // cases skip these checks.
            if (!c.status) {
                EXPECT_EQ(got.out, "");
                EXPECT_EQ(got.answer.platform, c.platform);
                EXPECT_EQ(got.answer.display, c.display);
            }
            continue;
        }
        EXPECT_EQ(got.out, "");
        // The refusal must open the error text, with the usage on the next line: for --help
        // --version that is "vellox: unknown option '--version'".
        EXPECT_TRUE(got.err.starts_with("vellox: " + std::string(c.refusal) + "\nUsage: vellox"))
            << got.err;
    }
}

}  // namespace
