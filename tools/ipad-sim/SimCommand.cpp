/*
 * Turns one typed line into a SimCommand, or into the sentence that tells the user what is wrong
 * with it. readCommand() splits off the first word, refuses words of the other route, then checks
 * the arguments that word takes and stores them in the command's fields. Nothing is sent or run
 * here, so a mistyped argument is reported before it has any effect. The string alternative of the
 * result is always an error text.
 */
#include "tools/ipad-sim/SimCommand.h"

#include "LinkFraming/TypeText.h"
#include "TestSupport/PacedStroke.h"
#include "TestSupport/SimulatedWifiIPad.h"
#include "VelloxCompanionCore/PairingShortCode.h"
#include "VelloxLink/PairingCode.h"
#include "VelloxLink/PairingInvitation.h"
#include "tools/ipad-sim/HeldModifiers.h"
#include "tools/ipad-sim/SimOptions.h"

#include <array>
#include <cstdlib>
#include <sstream>

namespace vellox::ipadsim {

namespace {

// Each array's size must match its word count: a larger size would leave empty entries, and an
// empty command word would then match one of them.
constexpr std::array<std::string_view, 9> plain{
    "stroke", "pen-down", "lift", "stop-display", "video", "sources", "status", "help", "quit"};
constexpr std::array<std::string_view, 9> cableOnly{
    "plug", "unplug", "hangup", "pair", "code", "usbmuxd-down", "usbmuxd-up", "pause", "resume"};
constexpr std::array<std::string_view, 9> wifiOnly{"pair-code", "pair-qr", "wrong-code",
                                                   "ask",       "confirm", "connect",
                                                   "lose",      "vanish",  "disconnect"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& words, std::string_view w) {
    for (std::string_view candidate : words)
        if (candidate == w) return true;
    return false;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// A finite decimal number, the whole text; nothing for anything else.
std::optional<double> decimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "0.2x" fails the end test. NaN is the
    // one value unequal to itself, and the two bounds also shut out the infinities.
    if (*end != '\0' || value != value || value > 1e9 || value < -1e9) return std::nullopt;
    return value;
}

}  // namespace

std::string drawnReply(int64_t seconds, std::size_t sent, std::size_t total) {
    const std::string stroke = "from (0.1, 0.5) to (0.9, 0.5) over " + std::to_string(seconds) +
                               " s at " + std::to_string(PacedStroke::samplesPerSecond) +
                               " samples a second";
    if (sent == total) return "drew a stroke " + stroke + ", then lifted";
    // The sentence is left open after "then " for the caller to finish with how the stroke ended;
    // the complete form above needs nothing added.
    return "sent " + std::to_string(sent) + " of the " + std::to_string(total) +
           " samples of a stroke " + stroke + ", then ";
}

std::variant<SimCommand, std::string> readCommand(const std::string& line, SimRoute route) {
    std::istringstream words(line);
    SimCommand command;
    words >> command.word;
    const std::string& word = command.word;
    // What follows the word, inner spaces kept: the text of type, pair-code and pair-qr.
    std::string after;
    std::getline(words >> std::ws, after);
    // The rest of the line gets a fresh stream, so later reads start clean after the getline above
    // ran to the end. For "display window 42", after is "window 42", value becomes "window" and
    // the id read further down is "42".
    words = std::istringstream(after);
    const bool wifi = route == SimRoute::wifi;
    // Words of the other route are refused here, so the branches below need not test the route
    // again, except wait, whose arguments differ by route.
    if ((wifi && among(cableOnly, word)) || (!wifi && among(wifiOnly, word))) {
        return word + " is a command of the iPad " + (wifi ? "on the cable" : "on Wi-Fi") +
               "; this one is " + (wifi ? "on Wi-Fi" : "on the cable");
    }
    std::string value;
    words >> value;
    // Of these words only lose, pair-code and pair-qr look at what follows; the others ignore it,
    // so "lift now" reads as lift.
    if (among(plain, word) || among(cableOnly, word) || among(wifiOnly, word)) {
        if (word == "lose") {
            const auto count =
                value.empty() ? std::optional<int64_t>(1) : readWholeNumber(value, 1);
            if (!count)
                return "lose needs a whole number of datagrams from 1 up, not " + quoted(value);
            command.count = *count;
        } else if (word == "pair-code" || word == "pair-qr") {
            command.text = after;
            if (command.text.empty()) {
                return word == "pair-code" ? "pair-code needs the code the computer shows"
                                           : "pair-qr needs the text of the QR invitation";
            }
            // Both parsers are called only for the exception they throw on bad text. The parsed
            // result is dropped and the command carries the text itself.
            try {
                if (word == "pair-code") {
                    (void)link::PairingCode::parse(command.text);
                } else {
                    (void)link::PairingInvitation::parse(command.text);
                }
            } catch (const std::exception&) {
                return word == "pair-code"
                           ? "pair-code needs the ten-character code the computer shows, like "
                             "ABCDE-FGHIJ, not " +
                                 quoted(after)
                           : "pair-qr needs the QR invitation's whole text, " +
                                 std::string(link::PairingInvitation::prefix) + "..., not " +
                                 quoted(after);
            }
        }
        return command;
    }
    if (word == "type") {
        // Taken from after and not from value, which would stop at the first space: "type hello
        // world" keeps both words.
        command.text = after;
        if (command.text.empty()) return "type needs the text to type";
        if (!framing::TypeText::isValidText(command.text)) {
            return "type takes at most " + std::to_string(framing::TypeText::maxTextBytes) +
                   " bytes of UTF-8 text without control characters, not " + quoted(after);
        }
        return command;
    }
    if (word == "burst") {
        auto count = value.empty() ? std::optional<int64_t>(100) : readWholeNumber(value, 1);
        // A count over the limit is cleared so that it gets the same message as text that is no
        // number. A bare "burst" means 100 samples.
        if (count && *count > maxBurst) count.reset();
        if (!count) {
            return "burst needs a whole number of samples from 1 to " + std::to_string(maxBurst) +
                   ", not " + quoted(value);
        }
        command.count = *count;
        return command;
    }
    if (word == "draw") {
        auto seconds = readWholeNumber(value, PacedStroke::shortestSeconds);
        // Too long a time is cleared to share the message below, as for burst, but draw has no
        // default length.
        if (seconds && *seconds > PacedStroke::longestSeconds) seconds.reset();
        if (!seconds) {
            return "draw needs a whole number of seconds from " +
                   std::to_string(PacedStroke::shortestSeconds) + " to " +
                   std::to_string(PacedStroke::longestSeconds) + ", not " + quoted(value);
        }
        command.count = *seconds;
        return command;
    }
    if (word == "sleep") {
        const auto millis = readWholeNumber(value, 0);
        if (!millis) return "sleep needs a whole number of milliseconds, not " + quoted(value);
        command.count = *millis;
        return command;
    }
    if (word == "scroll") {
        // A bare "scroll" means 0.2; negative amounts pass too, since decimal() bounds only the
        // size.
        const auto dy = value.empty() ? std::optional<double>(0.2) : decimal(value);
        if (!dy) return "scroll needs a number of screen heights, like 0.2, not " + quoted(value);
        command.amount = *dy;
        return command;
    }
    if (word == "hold" || word == "release") {
        // The frame is built only to learn whether the names can be read, then dropped. Passing
        // true suits release as well, because the direction has no part in reading names.
        if (!holdFrame(value, true)) {
            return word +
                   " needs modifiers joined by '+' (shift, control, option, command, function) "
                   "or space, not " +
                   quoted(value);
        }
        command.text = value;
        // For "space" modifierNames() gives nothing, so the set stays empty and only text tells
        // that the Space key is meant.
        command.modifiers = modifierNames(value).value_or(protocol::KeyModifiers{});
        return command;
    }
    if (word == "trust-mac") {
        const auto bytes = companion::PairingShortCode::readFingerprintHex(value);
        if (!bytes) {
            return "trust-mac needs the computer's fingerprint, 64 hex digits, not " +
                   quoted(value);
        }
        command.fingerprint = link::PeerFingerprint(*bytes);
        return command;
    }
    if (word == "display") {
        // The size that goes with the main display and with a display or window chosen by id;
        // extend takes the simulated iPad's own screen size instead.
        constexpr display::PixelSize shown{1920, 1080};
        if (value.empty() || value == "main") {
            command.display = DisplayChoice{display::DisplaySource::mainDisplay(), shown};
        } else if (value == "extend") {
            command.display = DisplayChoice{display::DisplaySource::virtualDisplay(),
                                            SimulatedWifiIPad::screenPixels};
        } else if (value == "display" || value == "window") {
            std::string id;
            words >> id;
            const auto number = readWholeNumber(id, 0);
            if (!number) {
                return "display " + value + " needs the " + value +
                       "'s id as the computer lists it, not " + quoted(id);
            }
            const auto raw = static_cast<uint32_t>(*number);
            command.display =
                DisplayChoice{value == "display" ? display::DisplaySource::display(raw)
                                                 : display::DisplaySource::window(raw),
                              shown};
        } else {
            return "display takes main, extend, display <id> or window <id>, not " + quoted(value);
        }
        return command;
    }
    if (word == "snapshot") {
        if (value.empty()) return "snapshot needs a file name";
        command.text = value;
        return command;
    }
    if (word == "wait") {
        // On the cable only "established" can be waited for; "closed" and "allow-code" exist on
        // Wi-Fi alone.
        const bool known =
            value == "established" || (wifi && (value == "closed" || value == "allow-code"));
        if (!known) {
            return std::string("wait takes ") +
                   (wifi ? "established, closed or allow-code" : "established") +
                   " and seconds, not " + quoted(value);
        }
        command.text = value;
        std::string seconds;
        words >> seconds;
        // Ten seconds when none are given. Fractions and 0 are accepted, so "wait established 2.5"
        // gives 2.5, while a negative number is refused on the next line.
        const auto amount = seconds.empty() ? std::optional<double>(10) : decimal(seconds);
        if (!amount || *amount < 0) return "wait needs a number of seconds, not " + quoted(seconds);
        command.amount = *amount;
        return command;
    }
    // Reached only when no branch above knew the word; each of them returns. An empty line also
    // ends here, as unknown command "".
    return "unknown command " + quoted(word) + " (help lists them)";
}

}  // namespace vellox::ipadsim
