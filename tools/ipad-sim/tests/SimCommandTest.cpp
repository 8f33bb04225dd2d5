/*
 * Checks how a typed command line and the program's argument list are read, each into either a
 * parsed value or a sentence saying what is wrong. readCommand and readOptions return a variant,
 * and the tables of rows state which side of it to expect and what it holds. The parsers are
 * called directly, so no queue, link or daemon is involved. Problems are compared word for word,
 * which means that rewording a message or moving a limit needs its row changed too. The last test
 * covers option values that look like options themselves.
 */
#include "tools/ipad-sim/SimCommand.h"
#include "tools/ipad-sim/SimOptions.h"

#include <gtest/gtest.h>

namespace vellox::ipadsim {
namespace {

// Each line either reads as its command or says what is wrong with it: the problem, or the
// fields the command takes, in one row per case.
TEST(SimCommand, EachLineReadsAsItsCommandOrSaysWhatIsWrong) {
    using R = SimRoute;
    // Fields a row leaves out keep the defaults below and are compared all the same, so a row like
    // "stroke" also proves that the command leaves text, count and amount untouched.
    struct Row {
        R route;
        const char* line;
        const char* problem;  // empty when the line reads
        const char* text = "";
        // Whole-number arguments in the command's own unit: samples for burst, seconds for draw,
        // datagrams for lose, milliseconds for sleep.
        int64_t count = 0;
        // Arguments that may be fractions: screen heights for scroll, seconds for wait.
        double amount = 0;
    };
    // Limits are tried on both sides: draw takes 1 and 60 and refuses 0 and 61, burst takes 10000
    // and refuses 0. Bare words show the defaults: 100 samples, 1 datagram, a scroll of 0.2. The
    // two spaces in "hello  world" must survive, as typed text is not split into words. The
    // literal with \x01 is broken before the b because b is a hex digit and would otherwise become
    // part of the escape.
    const Row rows[] = {
        {R::cable, "stroke", ""},
        {R::wifi, "type hello  world", "", "hello  world"},
        {R::cable, "type", "type needs the text to type"},
        {R::wifi, "type   ", "type needs the text to type"},
        {R::cable,
         "type a\x01"
         "b",
         "type takes at most 246 bytes of UTF-8 text without control characters, not "
         "\"a\x01"
         "b\""},
        {R::cable, "burst", "", "", 100},
        {R::cable, "burst 500", "", "", 500},
        {R::cable, "burst 10000", "", "", 10000},
        {R::wifi, "burst -3", "burst needs a whole number of samples from 1 to 10000, not \"-3\""},
        {R::cable, "burst 0", "burst needs a whole number of samples from 1 to 10000, not \"0\""},
        {R::cable, "burst 99999999",
         "burst needs a whole number of samples from 1 to 10000, not \"99999999\""},
        {R::cable, "draw 1", "", "", 1},
        {R::wifi, "draw 60", "", "", 60},
        {R::cable, "draw 0", "draw needs a whole number of seconds from 1 to 60, not \"0\""},
        {R::cable, "draw 61", "draw needs a whole number of seconds from 1 to 60, not \"61\""},
        {R::wifi, "lose", "", "", 1},
        {R::wifi, "lose -1", "lose needs a whole number of datagrams from 1 up, not \"-1\""},
        {R::wifi, "sleep 250", "", "", 250},
        {R::cable, "sleep -5", "sleep needs a whole number of milliseconds, not \"-5\""},
        {R::cable, "sleep", "sleep needs a whole number of milliseconds, not \"\""},
        {R::cable, "scroll", "", "", 0, 0.2},
        {R::wifi, "scroll -0.5", "", "", 0, -0.5},
        {R::wifi, "scroll up", "scroll needs a number of screen heights, like 0.2, not \"up\""},
        {R::cable, "hold shift+control", "", "shift+control"},
        {R::wifi, "hold space", "", "space"},
        {R::cable, "release space", "", "space"},
        {R::wifi, "hold meta",
         "hold needs modifiers joined by '+' (shift, control, option, command, function) or "
         "space, not \"meta\""},
        {R::cable, "release",
         "release needs modifiers joined by '+' (shift, control, option, command, function) or "
         "space, not \"\""},
        {R::cable, "display sideways",
         "display takes main, extend, display <id> or window <id>, not \"sideways\""},
        {R::wifi, "display window",
         "display window needs the window's id as the computer lists it, not \"\""},
        {R::wifi, "wait closed 2.5", "", "closed", 0, 2.5},
        {R::cable, "wait closed", "wait takes established and seconds, not \"closed\""},
        {R::wifi, "wait established -1", "wait needs a number of seconds, not \"-1\""},
        {R::wifi, "trust-mac 12ab",
         "trust-mac needs the computer's fingerprint, 64 hex digits, not \"12ab\""},
        {R::wifi, "pair-code ABCDE-FGHIJ", "", "ABCDE-FGHIJ"},
        {R::wifi, "pair-code", "pair-code needs the code the computer shows"},
        {R::wifi, "pair-code ABCDE",
         "pair-code needs the ten-character code the computer shows, like ABCDE-FGHIJ, not "
         "\"ABCDE\""},
        {R::wifi, "pair-qr", "pair-qr needs the text of the QR invitation"},
        {R::wifi, "pair-qr https://example.com",
         "pair-qr needs the QR invitation's whole text, VELLOX-PAIR:..., not "
         "\"https://example.com\""},
        {R::wifi, "wrong-code", ""},
        {R::cable, "wrong-code",
         "wrong-code is a command of the iPad on Wi-Fi; this one is on the cable"},
        {R::cable, "sources", ""},
        {R::wifi, "sources", ""},
        {R::cable, "snapshot", "snapshot needs a file name"},
        {R::wifi, "plug", "plug is a command of the iPad on the cable; this one is on Wi-Fi"},
        {R::cable, "vanish", "vanish is a command of the iPad on Wi-Fi; this one is on the cable"},
        {R::cable, "fly", "unknown command \"fly\" (help lists them)"},
    };
    for (const Row& row : rows) {
        const auto read = readCommand(row.line, row.route);
        // Looks at the first character, so an empty string means the line must read.
        if (*row.problem) {
            const auto* problem = std::get_if<std::string>(&read);
            // ASSERT and not EXPECT, as the next line dereferences the pointer.
            ASSERT_NE(problem, nullptr) << row.line;
            EXPECT_EQ(*problem, row.problem);
            continue;
        }
        const auto* command = std::get_if<SimCommand>(&read);
        // The streamed part is evaluated only when the assertion fails. That matters, since
        // std::get for the string would throw on a line that did read.
        ASSERT_NE(command, nullptr) << row.line << ": " << std::get<std::string>(read);
        EXPECT_EQ(command->text, row.text) << row.line;
        EXPECT_EQ(command->count, row.count) << row.line;
        // Allows the tiny rounding differences of floating-point numbers, which plain equality
        // would not.
        EXPECT_DOUBLE_EQ(command->amount, row.amount) << row.line;
    }

    // What the typed arguments became.
    const auto hold = std::get<SimCommand>(readCommand("hold command+shift", SimRoute::wifi));
    // Names joined by '+' become one value with both bits set.
    EXPECT_EQ(hold.modifiers, protocol::KeyModifiers::command | protocol::KeyModifiers::shift);
    const auto shown = std::get<SimCommand>(readCommand("display window 42", SimRoute::cable));
    ASSERT_TRUE(shown.display);
    EXPECT_EQ(shown.display->source, display::DisplaySource::window(42));
    const auto fingerprint = std::string(64, 'A');
    // Exactly 64 digits are needed, so the "12ab" in the table is refused. hex() must give back
    // the same capital letters.
    const auto trusted =
        std::get<SimCommand>(readCommand("trust-mac " + fingerprint, SimRoute::cable));
    ASSERT_TRUE(trusted.fingerprint);
    EXPECT_EQ(trusted.fingerprint->hex(), fingerprint);
}

// The command line: each route's options, help on either route, and what is wrong said.
TEST(SimOptions, EachCommandLineReadsOrSaysWhatIsWrong) {
    using Args = std::vector<std::string>;
    struct Row {
        Args arguments;
        const char* problem;  // empty when the line reads
    };
    // The port 70000 is refused because a UDP port ends at 65535, and an IPv6 address needs its
    // brackets to keep its colons apart from the port's. An option of the other route is refused
    // with a hint how to get there, while one that neither route has is simply unknown.
    const Row rows[] = {
        {{}, ""},
        {{"--label", "Studio", "--device", "3", "--forge-proof"}, ""},
        {{"--wifi", "--connect", "127.0.0.1:4433", "--name", "Desk"}, ""},
        {{"--wifi", "--connect", "[::1]:4433"}, ""},
        {{"--wifi", "--connect", "nowhere"},
         "--connect needs the computer's numeric address and UDP port, as 127.0.0.1:PORT or "
         "[::1]:PORT, not \"nowhere\""},
        {{"--wifi", "--connect", "127.0.0.1:70000"},
         "--connect needs the computer's numeric address and UDP port, as 127.0.0.1:PORT or "
         "[::1]:PORT, not \"127.0.0.1:70000\""},
        {{"--wifi", "--connect"}, "--connect needs a value"},
        {{"--connect", "127.0.0.1:4433"}, "--connect is not an option on the cable (add --wifi)"},
        {{"--wifi", "--device", "2"},
         "--device is not an option on Wi-Fi (drop --wifi for the cable)"},
        {{"--device", "0"}, "--device needs a whole number from 1 up, not \"0\""},
        {{"--label", ""}, "--label needs a name, not an empty one"},
        {{"--wifi", "--fast"}, "unknown option \"--fast\""},
    };
    for (const Row& row : rows) {
        const auto read = readOptions(row.arguments);
        if (*row.problem) {
            const auto* problem = std::get_if<std::string>(&read);
            ASSERT_NE(problem, nullptr) << testing::PrintToString(row.arguments);
            EXPECT_EQ(*problem, row.problem);
        } else {
            // Here too the text is fetched only on failure, when the variant does hold the
            // problem.
            EXPECT_TRUE(std::holds_alternative<SimOptions>(read)) << std::get<std::string>(read);
        }
    }
    // Help on either route, wherever it is asked for.
    for (const Args& arguments : {Args{"--help"}, Args{"--wifi", "--help"}, Args{"--wifi", "-h"},
                                  Args{"help", "--connect", "nowhere"}}) {
        // Help wins over other mistakes on the line: "help --connect nowhere" has both a bad
        // address and an option the cable does not take, and still reads as help.
        const auto read = readOptions(arguments);
        ASSERT_TRUE(std::holds_alternative<SimOptions>(read));
        EXPECT_TRUE(std::get<SimOptions>(read).help);
    }
    const auto wifi = std::get<SimOptions>(readOptions({"--wifi", "--connect", "[::1]:4433"}));
    EXPECT_TRUE(wifi.wifi);
    // The brackets belong to the notation only, so the stored address is "::1" without them.
    EXPECT_EQ(wifi.connect, (SimOptions::Address{"::1", 4433}));
}

// The word after an option that takes a value is that value, even when it reads as help or as
// --wifi: the iPad named "help" is named so, and a label "--wifi" keeps the simulator on the cable.
TEST(SimOptions, AnOptionsValueIsItsValueWhateverItSays) {
    using Args = std::vector<std::string>;
    // Builds the complete expected result, with every field other than label and wifi at its
    // default. A value wrongly taken as an option would set another field and so fail the
    // comparison.
    const auto named = [](const char* label, bool wifi = false) {
        SimOptions options;
        options.label = label;
        options.wifi = wifi;
        return options;
    };
    SimOptions script;
    script.script = "--help";
    SimOptions computer;
    computer.wifi = true;
    computer.name = "-h";
    struct Row {
        Args arguments;
        SimOptions read;
    };
    // In the row with "-h" and then "--wifi", the label takes exactly one word: "-h" is the name,
    // and the "--wifi" after it counts as an option again.
    const Row rows[] = {
        {{"--label", "help"}, named("help")},
        {{"--label", "--help"}, named("--help")},
        {{"--label", "--wifi"}, named("--wifi")},
        {{"--wifi", "--label", "help"}, named("help", true)},
        {{"--label", "-h", "--wifi"}, named("-h", true)},
        {{"--script", "--help"}, script},
        {{"--wifi", "--name", "-h"}, computer},
    };
    for (const Row& row : rows) {
        const auto read = readOptions(row.arguments);
        ASSERT_TRUE(std::holds_alternative<SimOptions>(read))
            << testing::PrintToString(row.arguments) << ": " << std::get<std::string>(read);
        // What was read, in words a failure can show.
        const auto shown = [](const SimOptions& options) {
            return std::string(options.help ? "help; " : "") + (options.wifi ? "Wi-Fi" : "cable") +
                   "; label " + options.label.value_or("(none)") + "; name " +
                   options.name.value_or("(none)") + "; script " + options.script;
        };
        // Compared first as text, so that a failure shows readable words.
        EXPECT_EQ(shown(std::get<SimOptions>(read)), shown(row.read))
            << testing::PrintToString(row.arguments);
        // The full comparison also covers the fields that the text leaves out, such as the device
        // id.
        EXPECT_EQ(std::get<SimOptions>(read), row.read) << testing::PrintToString(row.arguments);
        // choosesWifi goes through the arguments separately from readOptions, and main picks the
        // usage text by it, so the two must agree on which words are values.
        EXPECT_EQ(choosesWifi(row.arguments), row.read.wifi)
            << testing::PrintToString(row.arguments);
    }
    // A value that is no value for its option is said as such, not taken for help.
    EXPECT_EQ(std::get<std::string>(readOptions({"--device", "help"})),
              "--device needs a whole number from 1 up, not \"help\"");
    // The same holds on Wi-Fi: "--help" is taken as the address, fails to read as one and is
    // quoted back in the problem.
    EXPECT_EQ(std::get<std::string>(readOptions({"--wifi", "--connect", "--help"})),
              "--connect needs the computer's numeric address and UDP port, as 127.0.0.1:PORT or "
              "[::1]:PORT, not \"--help\"");
}

}  // namespace
}  // namespace vellox::ipadsim
