/*
 * Turns the argument list into one command value or throws, printing and running nothing itself.
 * parse settles help first, then picks a branch by the command word and hands the remaining
 * arguments to that command's own reader. The stroke and receive readers walk their options in
 * order, and checks that depend on several options or on a final value wait until that walk is
 * over. Numbers go through wholeNumber and decimalNumber, which refuse text that is not a number
 * from end to end.
 */
#include "tools/tablet-probe/ProbeCommandLine.h"

#include "PenInputCore/ProbeError.h"
#include "Platform/Unicode.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace vellox::probe {

namespace {

// What the manual page says of each command and option, in the same words, shortened.
constexpr std::string_view usageText =
    R"(tablet-probe: post uinput (or XTest) tablet events to test application support, and
run the tablet receiver of Stylora without the windows of vellox.

USAGE
  tablet-probe check
      Report uinput / XTest event-posting permission. Posts nothing.
  tablet-probe stroke [options]
      After a countdown, enter proximity, hover, draw one S-curve across the
      main display with pressure 0 -> 1 -> 0 and varying tilt, lift, hover,
      and exit proximity.

  tablet-probe receive [--usb] [--wifi] [--name <service name>] [--pair] [--usb-any-product]
      Turn pen packets from the Stylora iPad app into tablet events on the
      main display. Listens on both routes by default; --usb or --wifi alone
      limits it to that route.
      Wi-Fi: advertises an Avahi DNS-SD service (_vellox._udp) under --name
      (default "Vellox tablet-probe") and accepts the iPad over QUIC (TLS 1.3,
      both devices authenticated by a self-signed key kept in
      $XDG_DATA_HOME/vellox). Pen samples arrive as QUIC datagrams.
      Pairing: a new iPad pairs with the code or QR code this prints while a
      two-minute pairing offer is open; it opens at start when no iPad is
      trusted yet, or with --pair. Five wrong codes end the offer.
      Allow: an unpaired iPad may instead ask to be allowed. The tool prints
      its name, fingerprint and the code both screens show, and allows it
      only when that code is typed here (any other line declines, and that
      iPad is not asked about again until the tool restarts). One request is
      asked at a time. With standard input at its end, a request is declined
      at once while a pairing offer is open; otherwise none is taken.
      USB: watches usbmuxd for an attached iPad and connects to the app's
      port through the cable (--usb-any-product also tries Apple devices
      whose USB product ID is not a known iPad ID). A new iPad on the cable
      pairs, for the cable and Wi-Fi alike, only when the code both screens
      show is typed here (any other line declines).
      Two iPads may share a name: the tool tells them apart by their
      fingerprints. One iPad owns input at a time; a second one is refused
      until the first leaves. The first sender controls the pen; another on
      the same route may take over only after 1 s without accepted packets
      from it, and USB takes over from Wi-Fi at once. The pen is released
      when no packet is accepted for 350 ms, when the controller changes,
      disconnects or is unplugged, when a post fails, and on exit. Launch
      keys open allowlisted apps at most once per 500 ms and 10 times a
      minute. Display mode is left to vellox: an iPad that asks for it is
      told that Display mode is not allowed here.
      With its link identity or trusted-iPad list damaged it says so, with
      the command that starts again (tablet-probe trust forget), says once
      that it receives nothing until then, and runs on until Ctrl-C.

  tablet-probe trust [list | forget]
      List the iPads this tool trusts (its own list, not the Stylora app's),
      or forget all of them (each then needs a new code or QR code).
      Forgetting also removes a link identity that can no longer be read.

  tablet-probe usb-devices [--seconds <s>]
      Print the devices usbmuxd reports (attach, detach, product ID, USB or
      network) for s seconds (default 5, 1...600). Posts nothing and needs
      no permission.

  tablet-probe help
      Print this text.
  tablet-probe --version
      Print the version.

STROKE OPTIONS
  --dry-run              Print the event plan; post nothing.
  --countdown <s>        Whole seconds before posting (default 5, 0...60).
  --duration <s>         Stroke duration (default 2, 0.2...10).
  --hover <s>            Hover time before and after the stroke (default 1, 0...5).
  --rate <hz>            Event rate (default 240, 30...480).
  --margin <fraction>    Inset of the main display on each side (default 0.2, 0...0.45).
  --rect <x,y,w,h>       Drawing rect in global points instead of --margin;
                         must lie within the main display.
  --no-tablet-fields     Plain mouse events only (A/B baseline).
  --proximity <style>    event (uinput BTN_TOOL_PEN, default) or
                         mouse (mouse-moved with tablet-proximity subtype).

Ctrl-C, Ctrl-Z, Ctrl-\, SIGTERM, or SIGHUP releases the button, exits
proximity, and ends the run; SIGXCPU (a CPU-time limit) does too, then ends
the probe by its own action. SIGKILL and crashes cannot be caught.)";

std::string quoted(std::string_view value) {
    return "'" + std::string(value) + "'";
}

// Builds the error but leaves the throw to the caller, so a function such as decimalOption can end
// in it without a return value.
ProbeError usageError(std::string text) {
    return ProbeError::usage(std::move(text));
}

// The value after an option, consumed with it.
std::string_view takeValue(std::span<const std::string> arguments, std::size_t& index) {
    const std::string& option = arguments[index];
    // The next argument is taken whatever it looks like: "--countdown --dry-run" yields
    // "--dry-run" as the countdown, which wholeNumber then refuses. The returned view points into
    // the caller's strings.
    if (index + 1 >= arguments.size()) throw usageError(option + " needs a value");
    ++index;
    return arguments[index];
}

// Judges the form, not the range: a rate of 1000 or "inf" passes here and is refused by validate
// once the options are read.
double decimalOption(const std::string& option, std::string_view value) {
    if (auto number = ProbeCommandLine::decimalNumber(value)) return *number;
    throw usageError(option + " expects a number, got " + quoted(value));
}

// Splits at each comma and reads every piece, so "0,0,800,600" gives four numbers, while
// "0,0,800,600," has a fifth, empty piece and is refused. One message covers a bad number and a
// wrong count.
DisplayRect rectValue(std::string_view value) {
    std::vector<double> parts;
    bool readable = true;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = value.find(',', start);
        const std::string_view piece = value.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (auto number = ProbeCommandLine::decimalNumber(piece)) {
            parts.push_back(*number);
        } else {
            readable = false;
        }
        // Tested after the piece is read, so the text behind the last comma counts too. When that
        // comma ends the value, start equals its length, which substr accepts and answers with an
        // empty piece.
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (!readable || parts.size() != 4) {
        throw usageError("--rect expects x,y,width,height, got " + quoted(value));
    }
    // The rect's own checks: finiteness x, y, width, height, then a positive size.
    return DisplayRect(parts[0], parts[1], parts[2], parts[3]);
}

// Starts from the defaults and overwrites them as options appear, so the last occurrence wins:
// "--rate 1000 --rate 240" ends at 240. --rect differs: its value is built and checked on the
// spot, so a bad one throws even if a good one follows.
StrokeOptions strokeOptions(std::span<const std::string> arguments) {
    StrokeOptions options;
    ProbeConfiguration& configuration = options.configuration;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "--dry-run") {
            options.dryRun = true;
        } else if (argument == "--no-tablet-fields") {
            options.mode = ProbeOutputMode::plainMouse;
        } else if (argument == "--countdown") {
            const std::string_view value = takeValue(arguments, index);
            const auto seconds = ProbeCommandLine::wholeNumber(value);
            if (!seconds) {
                throw usageError("--countdown expects whole seconds, got " + quoted(value));
            }
            configuration.countdownSeconds = *seconds;
        } else if (argument == "--duration") {
            // argument was bound before takeValue moves index, so an error still names the option
            // and not its value.
            configuration.strokeSeconds = decimalOption(argument, takeValue(arguments, index));
        } else if (argument == "--hover") {
            configuration.hoverSeconds = decimalOption(argument, takeValue(arguments, index));
        } else if (argument == "--rate") {
            configuration.rateHz = decimalOption(argument, takeValue(arguments, index));
        } else if (argument == "--margin") {
            configuration.margin = decimalOption(argument, takeValue(arguments, index));
        } else if (argument == "--rect") {
            options.rect = rectValue(takeValue(arguments, index));
        } else if (argument == "--proximity") {
            const std::string_view value = takeValue(arguments, index);
            if (value == "event") {
                options.proximityStyle = ProximityStyle::tabletProximityEvent;
            } else if (value == "mouse") {
                options.proximityStyle = ProximityStyle::mouseSubtype;
            } else {
                throw usageError("--proximity expects 'event' or 'mouse', got " + quoted(value));
            }
        } else {
            throw usageError("unknown option " + quoted(argument));
        }
    }
    // Range checks wait for every argument, so a later occurrence can still fix a value. The
    // margin is checked even with --rect: it is part of the configuration either way.
    if (!arguments.empty()) configuration.validate();
    return options;
}

// Notes the route flags in the loop and settles the routes after it, so "--name Desk --usb --wifi"
// means the same as "--wifi --usb --name Desk".
ReceiveOptions receiveOptions(std::span<const std::string> arguments) {
    ReceiveOptions options;
    bool usbFlag = false;
    bool wifiFlag = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "--usb") {
            usbFlag = true;
        } else if (argument == "--wifi") {
            wifiFlag = true;
        } else if (argument == "--usb-any-product") {
            options.usbAnyProduct = true;
        } else if (argument == "--pair") {
            // A second --pair is an error, unlike a repeated --usb, --wifi or --usb-any-product,
            // which changes nothing.
            if (options.pairing) throw usageError("--pair given twice");
            options.pairing = true;
        } else if (argument == "--name") {
            const bool hasValue = index + 1 < arguments.size();
            const std::string_view value = hasValue ? std::string_view(arguments[index + 1]) : "";
            // A repeated --name, a missing value and an unusable one share this error. Refusing a
            // leading '-' keeps "--name --usb" from taking the flag as a name. The emptiness test
            // must precede front(), which needs a character. Length counts grapheme clusters, not
            // bytes, so "é" is one character; 63 pass and 64 do not.
            if (options.name || !hasValue || value.empty() || value.front() == '-' ||
                platform::unicode::graphemeClusters(value).size() >= 64) {
                throw usageError("--name needs a service name (1-63 characters)");
            }
            options.name = std::string(value);
            ++index;
        } else {
            throw usageError("unknown receive option " + quoted(argument));
        }
    }
    // One flag alone limits the run to its route; none or both turn on both. With --usb alone the
    // flags differ, so wifi takes wifiFlag, false, and usb stays true. With --wifi alone wifi is
    // true and usb false. At least one route is therefore on.
    options.wifi = usbFlag != wifiFlag ? wifiFlag : true;
    options.usb = !(wifiFlag && !usbFlag);
    // Looks at the settled routes, not the flags, so --name passes with no route flag or with
    // both, and fails when --usb stands without --wifi.
    if (options.name && !options.wifi) {
        throw usageError("--name applies to Wi-Fi; drop --usb or add --wifi");
    }
    if (!options.name && options.pairing && !options.wifi) {
        throw usageError("--pair applies to Wi-Fi; drop --usb or add --wifi");
    }
    if (options.usbAnyProduct && !options.usb) {
        throw usageError("--usb-any-product applies to USB");
    }
    return options;
}

// A bare "trust" lists, so forgetting takes the explicit word. The size tests refuse extra words:
// "trust forget now" is an error, not a forget.
TrustCommand trustCommand(std::span<const std::string> arguments) {
    if (arguments.empty() || (arguments.size() == 1 && arguments[0] == "list")) {
        return {TrustAction::list};
    }
    if (arguments.size() == 1 && arguments[0] == "forget") return {TrustAction::forget};
    throw usageError("trust takes list or forget");
}

// No arguments gives the default of UsbDevicesCommand, 5 seconds. A missing or unreadable number,
// 0, 601 and a repeated option all fall through to the same error.
UsbDevicesCommand usbDevicesCommand(std::span<const std::string> arguments) {
    if (arguments.empty()) return {};
    if (arguments.size() == 2 && arguments[0] == "--seconds") {
        const auto seconds = ProbeCommandLine::wholeNumber(arguments[1]);
        if (seconds && *seconds >= 1 && *seconds <= 600) return {*seconds};
    }
    throw usageError("usb-devices takes only --seconds <1...600>");
}

}  // namespace

const std::string_view ProbeCommandLine::usage = usageText;

ProbeCommand ProbeCommandLine::parse(std::span<const std::string> arguments) {
    if (arguments.empty()) return HelpCommand{};
    // Help wins over everything, even where an option expects its value.
    const bool asksForHelp = std::any_of(arguments.begin(), arguments.end(),
                                         [](const auto& a) { return a == "--help" || a == "-h"; });
    // The bare word counts in first place alone: "receive --name help" still names a service,
    // while "help stroke" gives help and ignores the rest.
    if (asksForHelp || arguments[0] == "help") return HelpCommand{};

    const std::string& word = arguments[0];
    const std::span<const std::string> rest = arguments.subspan(1);
    if (word == "check") {
        if (!rest.empty()) throw usageError("check takes no options");
        return CheckCommand{};
    }
    if (word == "stroke") return StrokeCommand{strokeOptions(rest)};
    if (word == "receive") return ReceiveCommand{receiveOptions(rest)};
    if (word == "trust") return trustCommand(rest);
    if (word == "usb-devices") return usbDevicesCommand(rest);
    throw usageError("unknown command " + quoted(word));
}

// The sign is set aside to check the digits, and just one is allowed: "+-5" leaves "-5", whose
// minus is not a digit.
std::optional<int64_t> ProbeCommandLine::wholeNumber(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    // Empty digits means empty text or a lone sign. It has to be refused here, because all_of is
    // true for an empty range and text.front() below needs a character.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // from_chars takes a minus sign but not a plus sign.
    const std::string_view number = text.front() == '+' ? digits : text;
    int64_t value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // The form is already checked, so what fails here is size: 9223372036854775808, one above the
    // largest int64_t, gives nullopt and not a clamped value.
    if (result.ec != std::errc() || result.ptr != number.data() + number.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> ProbeCommandLine::decimalNumber(std::string_view text) {
    // strtod leaves end at the start when it reads nothing, and in an empty text that is also the
    // end, so without this test "" would read as 0.
    if (text.empty()) return std::nullopt;
    // strtod skips white space in front, so " 5" would pass the end test below. Behind the number
    // it stops reading, so "5 " fails that test anyway.
    switch (text.front()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r': return std::nullopt;
    default: break;
    }
    // strtod reads up to a NUL, so an embedded one leaves text unread and is refused below.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // strtod needs a terminating NUL, which a view of one piece of a --rect value lacks.
    const std::string copy(text);
    char* end = nullptr;
    // Plain strtod follows the process locale; where that uses a decimal comma, "0.5" would stop
    // at the point and be refused.
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    // Overflow gives an infinity, which the finiteness check refuses with the field's name.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

}  // namespace vellox::probe
