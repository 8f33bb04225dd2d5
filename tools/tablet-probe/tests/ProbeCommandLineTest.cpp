/*
 * Feeds argument lists to the probe's command line parser and checks the command or the refusal
 * that comes back, then checks the number readers and the stroke configuration beneath it. Most
 * tests are tables of rows run through one loop. The local parse turns a thrown refusal into a
 * value and describe flattens that value to one string, so a row can state the kind of refusal and
 * its exact text together. strokeOf and receiveOf serve the rows that must succeed and hand back
 * just the options. The refusal texts are compared in full, so rewording a message or changing a
 * limit means changing the rows here too.
 */
#include "tools/tablet-probe/ProbeCommandLine.h"
#include "PenInputCore/ProbeError.h"
#include "TabletProtocol/ProtocolValidationError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

using namespace vellox::probe;
using vellox::protocol::ProtocolValidationError;

namespace {

using Args = std::vector<std::string>;

// What parsing gave: the command, or the error's kind and text.
struct Parsed {
    // Holds exactly one of the three outcomes. The two error types stay apart because a value that
    // is not finite is thrown as a protocol validation error, not as a ProbeError.
    std::variant<ProbeCommand, ProbeError, ProtocolValidationError> value;
};

// Catches just the two refusals the parser is expected to throw. An exception of another type
// passes through and googletest reports it as a failure of the running test.
Parsed parse(const Args& arguments) {
    try {
        return {ProbeCommandLine::parse(arguments)};
    } catch (const ProbeError& error) {
        return {error};
    } catch (const ProtocolValidationError& error) {
        return {error};
    }
}

// Gives the string the refusal table compares against. A ProbeError becomes its kind and its
// message, and every kind but usage is labelled range. A non-finite error shows the field name
// alone, so a rate of nan reads "nonFinite: rate". Success is a bare "ok" that does not tell which
// command was parsed.
std::string describe(const Parsed& parsed) {
    if (auto* error = std::get_if<ProbeError>(&parsed.value)) {
        return std::string(error->kind() == ProbeError::Kind::usage ? "usage: " : "range: ") +
               error->what();
    }
    if (auto* error = std::get_if<ProtocolValidationError>(&parsed.value)) {
        return "nonFinite: " + error->field();
    }
    return "ok";
}

// For arguments that must parse: a refusal is not caught here, so it ends the calling test with
// the parser's own exception.
StrokeOptions strokeOf(const Args& arguments) {
    const ProbeCommand command = ProbeCommandLine::parse(arguments);
    // An ASSERT cannot stand in a function that returns a value. With another command in the
    // variant this records the failure, and the std::get below then throws, which ends the test.
    EXPECT_TRUE(std::holds_alternative<StrokeCommand>(command));
    return std::get<StrokeCommand>(command).options;
}

ReceiveOptions receiveOf(const Args& arguments) {
    const ProbeCommand command = ProbeCommandLine::parse(arguments);
    EXPECT_TRUE(std::holds_alternative<ReceiveCommand>(command));
    return std::get<ReceiveCommand>(command).options;
}

}  // namespace

// What the usage says against the manual page is checked by packaging's help check; here, that it
// ends where the tool's own line feed goes.
TEST(ProbeCommandLine, UsageTextHasNoTrailingLineFeed) {
    const std::string_view usage = ProbeCommandLine::usage;
    EXPECT_NE(usage.back(), '\n');
    // Pins the closing sentence as well, so a usage text that gains a new ending has to be matched
    // here.
    EXPECT_TRUE(usage.ends_with("SIGKILL and crashes cannot be caught."));
}

TEST(ProbeCommandLine, CommandsAndHelp) {
    // The help rows show that a help word beats the other errors: -h after --rate is not taken as
    // the rate's value, and --help rescues an unknown command. No arguments at all also mean help.
    // A bare trust lists, and a bare usb-devices runs with 5 seconds. The values 1 and 600 are the
    // two ends of the accepted range.
    const struct {
        Args arguments;
        ProbeCommand expected;
    } cases[] = {
        {{}, HelpCommand{}},
        {{"help"}, HelpCommand{}},
        {{"help", "whatever"}, HelpCommand{}},
        {{"stroke", "--rate", "-h"}, HelpCommand{}},
        {{"bogus", "--help"}, HelpCommand{}},
        {{"check"}, CheckCommand{}},
        {{"trust"}, TrustCommand{TrustAction::list}},
        {{"trust", "list"}, TrustCommand{TrustAction::list}},
        {{"trust", "forget"}, TrustCommand{TrustAction::forget}},
        {{"usb-devices"}, UsbDevicesCommand{5}},
        {{"usb-devices", "--seconds", "600"}, UsbDevicesCommand{600}},
        {{"usb-devices", "--seconds", "1"}, UsbDevicesCommand{1}},
        {{"usb-devices", "--seconds", "+7"}, UsbDevicesCommand{7}},
        {{"stroke"}, StrokeCommand{}},
        {{"receive"}, ReceiveCommand{}},
    };
    for (const auto& c : cases) {
        const Parsed parsed = parse(c.arguments);
        // Must be an ASSERT: std::get on the next line throws when the variant holds an error. The
        // description prints the refusal that came instead.
        ASSERT_TRUE(std::holds_alternative<ProbeCommand>(parsed.value)) << describe(parsed);
        EXPECT_EQ(std::get<ProbeCommand>(parsed.value), c.expected)
            << (c.arguments.empty() ? "(empty)" : c.arguments[0]);
    }
}

TEST(ProbeCommandLine, RefusalsInOrderWithTheirTexts) {
    // The prefix shows which stage refused. A countdown of "2.5" is not a whole number and fails
    // at reading, as usage, while "-1" reads well and fails as range. "nan" and "1e999" also read
    // as numbers, the latter overflowing to infinity, and are refused as not finite. --rect
    // differs from the other stroke options: its values are checked as soon as it is read, so a
    // zero width is reported before the bad --rate that follows it. In "0,nan,inf,10" the first
    // bad field, y, is the one named.
    const struct {
        Args arguments;
        std::string expected;
    } cases[] = {
        {{"check", "now"}, "usage: check takes no options"},
        {{"trust", "list", "forget"}, "usage: trust takes list or forget"},
        {{"trust", "all"}, "usage: trust takes list or forget"},
        {{"usb-devices", "--seconds", "0"}, "usage: usb-devices takes only --seconds <1...600>"},
        {{"usb-devices", "--seconds", "601"}, "usage: usb-devices takes only --seconds <1...600>"},
        {{"usb-devices", "--seconds", "5.0"}, "usage: usb-devices takes only --seconds <1...600>"},
        {{"usb-devices", "--seconds"}, "usage: usb-devices takes only --seconds <1...600>"},
        {{"usb-devices", "--secs", "5"}, "usage: usb-devices takes only --seconds <1...600>"},
        {{"draw"}, "usage: unknown command 'draw'"},
        {{"Check"}, "usage: unknown command 'Check'"},
        // Stroke: reading errors stop at once, range checks wait for the end.
        {{"stroke", "--fast"}, "usage: unknown option '--fast'"},
        {{"stroke", "--rate"}, "usage: --rate needs a value"},
        {{"stroke", "--rate", "fast"}, "usage: --rate expects a number, got 'fast'"},
        {{"stroke", "--hover", " 1"}, "usage: --hover expects a number, got ' 1'"},
        {{"stroke", "--hover", "1 "}, "usage: --hover expects a number, got '1 '"},
        {{"stroke", "--margin", ""}, "usage: --margin expects a number, got ''"},
        {{"stroke", "--countdown", "2.5"}, "usage: --countdown expects whole seconds, got '2.5'"},
        {{"stroke", "--countdown", ""}, "usage: --countdown expects whole seconds, got ''"},
        {{"stroke", "--countdown", "99999999999999999999"},
         "usage: --countdown expects whole seconds, got '99999999999999999999'"},
        {{"stroke", "--countdown", "-1"}, "range: countdown must be within 0...60 seconds"},
        {{"stroke", "--countdown", "61"}, "range: countdown must be within 0...60 seconds"},
        {{"stroke", "--rate", "500"}, "range: rate must be within 30.0...480.0"},
        {{"stroke", "--rate", "nan"}, "nonFinite: rate"},
        {{"stroke", "--duration", "inf"}, "nonFinite: duration"},
        {{"stroke", "--duration", "1e999"}, "nonFinite: duration"},
        {{"stroke", "--hover", "5.01"}, "range: hover must be within 0.0...5.0"},
        {{"stroke", "--duration", "0.1"}, "range: duration must be within 0.2...10.0"},
        {{"stroke", "--margin", "0.46"}, "range: margin must be within 0.0...0.45"},
        {{"stroke", "--margin", "0.5", "--rect", "0,0,10,10"},
         "range: margin must be within 0.0...0.45"},
        // The order of the range checks: countdown, hover, duration, rate, margin.
        {{"stroke", "--margin", "1", "--rate", "1", "--duration", "0", "--hover", "9",
          "--countdown", "99"},
         "range: countdown must be within 0...60 seconds"},
        {{"stroke", "--margin", "1", "--rate", "1", "--duration", "0", "--hover", "9"},
         "range: hover must be within 0.0...5.0"},
        {{"stroke", "--margin", "1", "--rate", "1", "--duration", "0"},
         "range: duration must be within 0.2...10.0"},
        {{"stroke", "--margin", "1", "--rate", "1"}, "range: rate must be within 30.0...480.0"},
        // A reading error after a range error still wins: nothing is checked before the end.
        {{"stroke", "--rate", "1", "--what"}, "usage: unknown option '--what'"},
        {{"stroke", "--rect", "1,2,3"}, "usage: --rect expects x,y,width,height, got '1,2,3'"},
        {{"stroke", "--rect", "1,,2,3"}, "usage: --rect expects x,y,width,height, got '1,,2,3'"},
        {{"stroke", "--rect", "1,2,3,4,"},
         "usage: --rect expects x,y,width,height, got '1,2,3,4,'"},
        {{"stroke", "--rect", "0,0,0,10"}, "range: rect size must be positive"},
        {{"stroke", "--rect", "0,0,10,-1"}, "range: rect size must be positive"},
        {{"stroke", "--rect", "0,nan,inf,10"}, "nonFinite: rect.y"},
        {{"stroke", "--rect", "0,0,0,10", "--rate", "x"}, "range: rect size must be positive"},
        {{"stroke", "--proximity", "Event"},
         "usage: --proximity expects 'event' or 'mouse', got 'Event'"},
        {{"stroke", "--proximity"}, "usage: --proximity needs a value"},
        // Receive.
        {{"receive", "--usb", "--name", "Studio"},
         "usage: --name applies to Wi-Fi; drop --usb or add --wifi"},
        {{"receive", "--usb", "--pair"},
         "usage: --pair applies to Wi-Fi; drop --usb or add --wifi"},
        {{"receive", "--usb", "--name", "Studio", "--pair"},
         "usage: --name applies to Wi-Fi; drop --usb or add --wifi"},
        {{"receive", "--wifi", "--usb-any-product"}, "usage: --usb-any-product applies to USB"},
        {{"receive", "--pair", "--pair"}, "usage: --pair given twice"},
        {{"receive", "--name"}, "usage: --name needs a service name (1-63 characters)"},
        {{"receive", "--name", ""}, "usage: --name needs a service name (1-63 characters)"},
        {{"receive", "--name", "-x"}, "usage: --name needs a service name (1-63 characters)"},
        {{"receive", "--name", std::string(64, 'a')},
         "usage: --name needs a service name (1-63 characters)"},
        {{"receive", "--name", "a", "--name", "b"},
         "usage: --name needs a service name (1-63 characters)"},
        {{"receive", "--bluetooth"}, "usage: unknown receive option '--bluetooth'"},
    };
    for (const auto& c : cases) {
        // Many rows share their first word, so the whole argument list is joined to tell which row
        // failed.
        std::string joined;
        for (const auto& argument : c.arguments)
            joined += argument + " ";
        EXPECT_EQ(describe(parse(c.arguments)), c.expected) << joined;
    }
}

TEST(ProbeCommandLine, StrokeOptionsInAnyOrderLastOneWins) {
    EXPECT_EQ(strokeOf({"stroke"}), StrokeOptions{});

    // Covers a repeated option, signs and an exponent in one line: --rate 60 gives way to 120.5,
    // "+0" is a countdown of 0, "1e1" a duration of 10, and "+200" a height of 200.
    const StrokeOptions options =
        strokeOf({"stroke", "--proximity", "mouse", "--rate", "60", "--dry-run", "--countdown",
                  "+0", "--no-tablet-fields", "--rate", "120.5", "--hover", "0", "--duration",
                  "1e1", "--margin", "0.45", "--rect", "10.5,-20,300,+200"});
    EXPECT_TRUE(options.dryRun);
    EXPECT_EQ(options.mode, ProbeOutputMode::plainMouse);
    EXPECT_EQ(options.proximityStyle, ProximityStyle::mouseSubtype);
    // The constructor takes countdown, hover, duration, rate and margin, in the order the range
    // checks run. Countdown 0, hover 0, duration 10 and margin 0.45 each sit on a limit, so this
    // also shows that those limits are inclusive.
    EXPECT_EQ(options.configuration, ProbeConfiguration(0, 0, 10, 120.5, 0.45));
    ASSERT_TRUE(options.rect.has_value());
    EXPECT_EQ(*options.rect, DisplayRect(10.5, -20, 300, 200));

    // A value that is out of range first and fixed later passes.
    EXPECT_EQ(strokeOf({"stroke", "--rate", "5", "--rate", "30"}).configuration.rateHz, 30);
    EXPECT_EQ(strokeOf({"stroke", "--proximity", "mouse", "--proximity", "event"}).proximityStyle,
              ProximityStyle::tabletProximityEvent);
}

TEST(ProbeCommandLine, ReceiveRoutes) {
    // Naming no route opens both, and naming one leaves the other closed. The flags add up rather
    // than replace each other, so the last row keeps Wi-Fi although --usb comes after it, and a
    // repeated route is no error, unlike a repeated --pair.
    const struct {
        Args arguments;
        bool wifi;
        bool usb;
    } cases[] = {
        {{"receive"}, true, true},
        {{"receive", "--usb"}, false, true},
        {{"receive", "--wifi"}, true, false},
        {{"receive", "--usb", "--wifi", "--usb"}, true, true},
    };
    for (const auto& c : cases) {
        const ReceiveOptions options = receiveOf(c.arguments);
        EXPECT_EQ(options.wifi, c.wifi) << c.arguments.size();
        EXPECT_EQ(options.usb, c.usb) << c.arguments.size();
    }

    // --name and --pair are refused beside --usb alone; adding --wifi makes them valid, and
    // --usb-any-product needs USB among the routes.
    const ReceiveOptions all = receiveOf(
        {"receive", "--usb", "--wifi", "--name", "Studio", "--pair", "--usb-any-product"});
    EXPECT_EQ(all, (ReceiveOptions{"Studio", true, true, true, true}));

    // 63 user-perceived characters are allowed however many bytes they take.
    std::string flags;
    // Each round adds two regional-indicator code points that display as one flag. That makes 63
    // characters out of 126 code points and 504 bytes, so a limit counted in bytes or code points
    // would refuse this name.
    for (int i = 0; i < 63; ++i)
        flags += "\U0001F1EB\U0001F1F7";
    EXPECT_EQ(receiveOf({"receive", "--name", flags}).name, flags);
    EXPECT_EQ(receiveOf({"receive", "--name", std::string(63, 'n')}).name, std::string(63, 'n'));
    // The letter and its combining accent form one more character, the 64th, which is over the
    // limit.
    EXPECT_EQ(describe(parse({"receive", "--name", flags + "e\u0301"})),
              "usage: --name needs a service name (1-63 characters)");
}

TEST(ProbeCommandLine, NumberReading) {
    // One leading sign is allowed and the whole text must be digits after it. The smallest int64
    // has a magnitude one above the largest, so a reader that built the positive number first and
    // then negated it would fail that row.
    const struct {
        std::string text;
        std::optional<int64_t> whole;
    } wholes[] = {
        {"0", 0},
        {"-0", 0},
        {"+60", 60},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1e2", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // Arabic-Indic one: digits are ASCII only
    };
    for (const auto& c : wholes)
        EXPECT_EQ(ProbeCommandLine::wholeNumber(c.text), c.whole) << c.text;

    // Decimals are read more freely than whole numbers: a missing leading zero, hexadecimal floats
    // (0x1p3 is 1 times 2 to the 3rd, so 8), infinities and nan all pass. Refusing the non-finite
    // ones is left to the configuration and rectangle checks.
    EXPECT_EQ(ProbeCommandLine::decimalNumber("+1.5"), 1.5);
    EXPECT_EQ(ProbeCommandLine::decimalNumber(".5"), 0.5);
    EXPECT_EQ(ProbeCommandLine::decimalNumber("0x1p3"), 8.0);
    EXPECT_EQ(ProbeCommandLine::decimalNumber("-INF"), -std::numeric_limits<double>::infinity());
    // NaN is unequal even to itself, so EXPECT_EQ could not confirm it.
    EXPECT_TRUE(std::isnan(ProbeCommandLine::decimalNumber("nan").value()));
    // strtod on its own would skip the leading white space and stop quietly at trailing text, so
    // these must be refused explicitly. The length given with "1\0" keeps the zero byte in the
    // string; without it the text would be a plain, valid "1".
    for (const std::string& refused :
         std::vector<std::string>{"", " 1", "\t1", "\n1", "\v1", "\f1", "\r1", "1,5", "1.5x",
                                  std::string("1\0", 2), "one"}) {
        EXPECT_EQ(ProbeCommandLine::decimalNumber(refused), std::nullopt) << refused;
    }
}

TEST(ProbeConfiguration, ChecksAndInterval) {
    EXPECT_EQ(ProbeConfiguration(), ProbeConfiguration(5, 1, 2, 240, 0.2));
    // The interval is a billion nanoseconds divided by the rate, rounded to nearest: 240 gives
    // 4,166,666.67 and so 4,166,667, while 30 gives 33,333,333.33 and rounds down.
    EXPECT_EQ(ProbeConfiguration().intervalNanoseconds(), 4'166'667u);
    EXPECT_EQ(ProbeConfiguration(0, 0, 0.2, 30, 0).intervalNanoseconds(), 33'333'333u);
    EXPECT_EQ(ProbeConfiguration(60, 5, 10, 480, 0.45).intervalNanoseconds(), 2'083'333u);
    // Rates the checks refuse still give an interval: exact, saturated, or 0.
    ProbeConfiguration loose;
    // The fields can be written after construction, which bypasses the constructor's checks, so
    // the interval must cope with such rates itself. Here 1,000,000,000 / 1,600,000 is exactly
    // 625.
    loose.rateHz = 1'600'000;
    EXPECT_EQ(loose.intervalNanoseconds(), 625u);
    // Dividing by zero gives infinity, and converting that to an integer is undefined in C++,
    // hence the expected largest value.
    loose.rateHz = 0;
    EXPECT_EQ(loose.intervalNanoseconds(), std::numeric_limits<uint64_t>::max());
    loose.rateHz = -5;
    EXPECT_EQ(loose.intervalNanoseconds(), 0u);

    // Caught by hand so that the error's content can be compared, not just its type. FAIL is
    // reached only when the constructor throws nothing.
    try {
        ProbeConfiguration(0, 1, 2, 240, std::numeric_limits<double>::quiet_NaN());
        FAIL();
    } catch (const ProtocolValidationError& error) {
        EXPECT_EQ(error, ProtocolValidationError::nonFiniteValue("margin"));
    }
    try {
        // Both the countdown and the hover are out of range; the countdown is checked first, so it
        // is the one reported.
        ProbeConfiguration(61, -1, 2, 240, 0.2);
        FAIL();
    } catch (const ProbeError& error) {
        EXPECT_EQ(error, ProbeError::outOfRange("countdown must be within 0...60 seconds"));
    }
    // Whole numbers keep a ".0", the form seen in range texts such as 30.0...480.0, while a number
    // as large as 1e16 switches to an exponent and gets none.
    EXPECT_EQ(ProbeLimits::decimalText(0.45), "0.45");
    EXPECT_EQ(ProbeLimits::decimalText(480), "480.0");
    EXPECT_EQ(ProbeLimits::decimalText(1e16), "1e+16");
}
