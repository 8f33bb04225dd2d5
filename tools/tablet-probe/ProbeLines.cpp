#include "tools/tablet-probe/ProbeLines.h"

#include <optional>
#include <utility>

namespace vellox::probe::tool::ProbeLines {

namespace {

constexpr std::string_view disconnected = "iPad disconnected from Wi-Fi (";

// The word for a name, or nothing when it is not in the table.
std::optional<std::string>
lookUp(std::string_view name,
       std::initializer_list<std::pair<std::string_view, std::string_view>> table) {
    for (const auto& [key, words] : table)
        if (key == name) return std::string(words);
    return std::nullopt;
}

// "name(payload)" as name and payload; a bare name has no payload.
std::pair<std::string_view, std::optional<std::string_view>> split(std::string_view text) {
    const auto open = text.find('(');
    if (open == std::string_view::npos || text.back() != ')') return {text, std::nullopt};
    return {text.substr(0, open), text.substr(open + 1, text.size() - open - 2)};
}

std::optional<std::string> goodbye(std::string_view name) {
    return lookUp(name, {{"userDisconnect", "the user disconnected"},
                         {"timeout", "it went quiet too long"},
                         {"protocolError", "a protocol error"},
                         {"replaced", "a newer link replaced it"},
                         {"shutdown", "shutting down"}});
}

std::optional<std::string> hello(std::string_view name) {
    return lookUp(name, {{"versionUnsupported", "its version is not supported"},
                         {"controllerBusy", "another iPad has the pen"},
                         {"datagramTooSmall", "its datagrams are too small"},
                         {"pairingRequired", "it is not paired"}});
}

std::optional<std::string> pairOrAllow(std::string_view text) {
    const auto [name, payload] = split(text);
    const std::string detail = payload ? std::string(*payload) : std::string();
    if (name == "wrongCode") return "wrong code, " + detail + " tries left";
    if (name == "lockedOut") return "too many wrong codes, locked for " + detail + " s";
    if (name == "coolingDown") return "asked too often, again in " + detail + " s";
    return lookUp(name, {{"noOffer", "no pairing offer is open"},
                         {"bookFull", "the trusted list is full"},
                         {"versionUnsupported", "its version is not supported"},
                         {"storageFailed", "the trusted list could not be stored"},
                         {"declined", "declined"},
                         {"busy", "another request is waiting"},
                         {"notListening", "nobody is here to answer"},
                         {"expired", "nobody answered in time"}});
}

// A quoted payload, without its quotes and escapes.
std::string unquoted(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
    std::string out;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\' && i + 2 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

std::optional<std::string> closeReason(std::string_view text) {
    const auto [name, payload] = split(text);
    if (!payload) {
        return lookUp(name,
                      {{"handshakeTimeout", "the handshake took too long"},
                       {"controlTimeout", "the iPad went silent for 5 s"},
                       {"controlQueueFull", "too much was waiting to be sent to it"},
                       {"networkChanged", "the network changed and the iPad did not answer"}});
    }
    if (name == "local") {
        if (auto why = goodbye(*payload)) return "closed here: " + *why;
    } else if (name == "peerGoodbye") {
        if (auto why = goodbye(*payload)) return "the iPad said goodbye: " + *why;
    } else if (name == "refused") {
        if (auto why = hello(payload->substr(0, payload->find(',')))) return "refused: " + *why;
    } else if (name == "protocolError") {
        return "the iPad broke the link protocol: " + unquoted(*payload);
    } else if (name == "transport") {
        return "the connection failed: " + unquoted(*payload);
    } else if (name == "pairingFailed") {
        return "pairing failed: " + unquoted(*payload);
    } else if (name == "pairingRefused") {
        if (auto why = pairOrAllow(*payload)) return "pairing refused: " + *why;
    } else if (name == "allowRefused") {
        if (auto why = pairOrAllow(*payload)) return "not allowed: " + *why;
    }
    return std::nullopt;
}

}  // namespace

std::string inWords(std::string_view line) {
    if (line.starts_with(disconnected) && line.ends_with(").")) {
        const auto reason = line.substr(disconnected.size(), line.size() - disconnected.size() - 2);
        if (auto words = closeReason(reason))
            return "iPad disconnected from Wi-Fi: " + *words + ".";
    }
    return std::string(line);
}

}  // namespace vellox::probe::tool::ProbeLines
