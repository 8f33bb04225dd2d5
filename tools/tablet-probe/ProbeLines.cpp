#include "tools/tablet-probe/ProbeLines.h"

#include "VelloxQUIC/TrustBookStore.h"
#include "VelloxReceiver/LinkOutcomeWords.h"
#include "VelloxReceiver/Values/ReceiverDiagnostic.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <regex>
#include <utility>

namespace vellox::probe::tool::ProbeLines {

namespace {

constexpr std::string_view disconnected = "iPad disconnected from Wi-Fi (";
constexpr std::string_view allowEnded = "Wi-Fi: an iPad's request to be allowed ended (";
constexpr std::string_view pairingRefused = "Pairing refused for ";
constexpr std::string_view textFrom = "Text from ";
constexpr std::string_view notTyped = " not typed: ";

// Why the receiver did not type a text, as its log names the answer it gave the iPad.
std::optional<std::string_view> notTypedWords(std::string_view named) {
    static constexpr std::pair<std::string_view, std::string_view> words[] = {
        {"inputOff", "input is off on this computer"},
        {"busy", "another text is still being typed"},
        {"rateLimited", "texts came too fast"},
        {"keysHeld", "a key or the pen is held down"},
        {"notController", "another iPad has the pen"},
        {"interrupted", "typing was interrupted"},
    };
    for (const auto& [name, said] : words)
        if (name == named) return said;
    return std::nullopt;
}

// The usbmuxd socket's failures keep their case form in the receiver's lines ("cannot reach
// usbmuxd at PATH: connect(2)"); the errno it carries is said after it.
std::string socketFailureInWords(std::string line) {
    static const std::regex failure("(usbmuxd[^:]*: )(socket|connect)\\(([0-9]+)\\)");
    std::smatch found;
    if (std::regex_search(line, found, failure)) {
        std::string words = std::strerror(std::stoi(found[3].str()));
        if (!words.empty()) words[0] = static_cast<char>(std::tolower(words[0]));
        const auto end = static_cast<std::size_t>(found.position(0) + found.length(0));
        return line.insert(end, " (" + words + ")");
    }
    constexpr std::string_view tooLong = ": pathTooLong";
    const auto named = line.find(tooLong);
    if (named != std::string::npos && line.find("usbmuxd") < named)
        return line.insert(named + tooLong.size(), " (the socket path is too long)");
    return line;
}

}  // namespace

std::string inWords(std::string_view line) {
    if (line.starts_with(disconnected) && line.ends_with(").")) {
        const auto reason = line.substr(disconnected.size(), line.size() - disconnected.size() - 2);
        if (auto words = receiver::LinkOutcomeWords::closeReason(reason, "the iPad"))
            return "iPad disconnected from Wi-Fi: " + *words + ".";
    }
    if (line.starts_with(allowEnded) && line.ends_with(").")) {
        const auto named = line.substr(allowEnded.size(), line.size() - allowEnded.size() - 2);
        if (auto words = receiver::LinkOutcomeWords::result(named))
            return "Wi-Fi: an iPad's request to be allowed ended: " + *words + ".";
    }
    // "Pairing refused for an iPad on Wi-Fi: lockedOut(1)." and "Pairing refused for "Name"
    // AB12…: noOffer.": the result is after the last colon, which a case name never holds.
    if (line.starts_with(pairingRefused) && line.ends_with(".")) {
        const auto colon = line.rfind(": ");
        if (colon != std::string_view::npos && colon > pairingRefused.size()) {
            const auto named = line.substr(colon + 2, line.size() - colon - 3);
            if (auto words = receiver::LinkOutcomeWords::result(named))
                return std::string(line.substr(0, colon + 2)) + *words + ".";
        }
    }
    // "Text from USB device 1 #1 not typed: inputOff.": the answer is after the last " not
    // typed: ", which an iPad's name may hold too.
    if (line.starts_with(textFrom) && line.ends_with(".")) {
        const auto at = line.rfind(notTyped);
        if (at != std::string_view::npos && at > textFrom.size()) {
            const auto named =
                line.substr(at + notTyped.size(), line.size() - at - notTyped.size() - 1);
            if (auto words = notTypedWords(named))
                return std::string(line.substr(0, at + notTyped.size())) + std::string(*words) +
                       ".";
        }
    }
    return socketFailureInWords(std::string(line));
}

std::string whileXServerGone(std::string_view line) {
    using Reason = receiver::ReceiverDiagnostic::InputReason;
    const std::string accessOff =
        "Input off (" + std::string(receiver::ReceiverDiagnostic::rawValue(Reason::notPermitted)) +
        ").";
    if (line == accessOff) return "Input off (the X server went away).";
    return std::string(line);
}

std::string diagnosticWhileXServerGone(std::string_view text) {
    using Diagnostic = receiver::ReceiverDiagnostic;
    if (text == Diagnostic::input(false, Diagnostic::InputReason::notPermitted).text)
        return "input: off (the X server went away)";
    return std::string(text);
}

std::string trustStoreFailure(const quic::TrustStoreError& error) {
    if (error.kind() == quic::TrustStoreError::Kind::unreadable)
        return "the trusted-iPad list is damaged; 'tablet-probe trust forget' starts again";
    std::string text = error.what();
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace vellox::probe::tool::ProbeLines
