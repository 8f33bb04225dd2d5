/*
 * Writes link outcomes as compact text, a case name with its payload in brackets. closeReason is
 * the widest: it visits the variant in the reason and nests the text of goodbye, hello, pairResult
 * or allowResult in its own brackets, as in pairingRefused(wrongCode(3)). LinkOutcomeWords takes
 * these texts apart again by exact spelling, so a name or bracket changed here has to be changed
 * there as well.
 */
#include "VelloxReceiver/LinkOutcomeNames.h"

#include <type_traits>

namespace vellox::receiver::LinkOutcomeNames {

namespace {

std::string goodbye(link::ControlRecord::GoodbyeReason reason) {
    using G = link::ControlRecord::GoodbyeReason;
    switch (reason) {
    case G::userDisconnect: return "userDisconnect";
    case G::timeout: return "timeout";
    case G::protocolError: return "protocolError";
    case G::replaced: return "replaced";
    case G::shutdown: return "shutdown";
    }
    // Reached only by a value that has no case above; its number stands in for the name. hello
    // does the same.
    return std::to_string(static_cast<int>(reason));
}

std::string hello(link::ControlRecord::HelloResult result) {
    using H = link::ControlRecord::HelloResult;
    switch (result) {
    case H::accepted: return "accepted";
    case H::versionUnsupported: return "versionUnsupported";
    case H::controllerBusy: return "controllerBusy";
    case H::datagramTooSmall: return "datagramTooSmall";
    case H::pairingRequired: return "pairingRequired";
    }
    return std::to_string(static_cast<int>(result));
}

}  // namespace

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // The backslash is escaped too: a name ending in one would otherwise turn the closing
        // quote into an escaped one.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string peer(const std::string& label, const link::PeerFingerprint& fingerprint) {
    return quoted(label) + " " + fingerprint.shortText();
}

std::string rejection(const link::TrustRejection& rejection) {
    using K = link::TrustRejection::Kind;
    switch (rejection.kind()) {
    case K::identityChanged:
        // Without an expected fingerprint a question mark fills the brackets, so the shape stays
        // the same.
        return "identityChanged(" +
               (rejection.expected() ? rejection.expected()->shortText() : std::string("?")) + ")";
    case K::unknownPeer: return "unknownPeer";
    case K::codeMismatch: return "codeMismatch";
    case K::bookFull: return "bookFull";
    case K::storageFailed: return "storageFailed";
    }
    return "unknownPeer";
}

std::string pairResult(const link::PairResult& result) {
    using C = link::PairResult::Code;
    switch (result.code()) {
    case C::accepted: return "accepted";
    // The count has to stay bare digits, as LinkOutcomeWords::result compares it as text.
    case C::wrongCode: return "wrongCode(" + std::to_string(result.attemptsLeft()) + ")";
    case C::noOffer: return "noOffer";
    case C::lockedOut: return "lockedOut(" + std::to_string(result.seconds()) + ")";
    case C::bookFull: return "bookFull";
    case C::versionUnsupported: return "versionUnsupported";
    case C::storageFailed: return "storageFailed";
    }
    return "noOffer";
}

std::string allowResult(const link::AllowResult& result) {
    using C = link::AllowResult::Code;
    switch (result.code()) {
    case C::accepted: return "accepted";
    case C::declined: return "declined";
    case C::busy: return "busy";
    case C::notListening: return "notListening";
    // No unit is written: LinkOutcomeWords::result adds the s itself.
    case C::coolingDown: return "coolingDown(" + std::to_string(result.seconds()) + ")";
    case C::expired: return "expired";
    case C::bookFull: return "bookFull";
    case C::versionUnsupported: return "versionUnsupported";
    case C::storageFailed: return "storageFailed";
    }
    return "declined";
}

std::string closeReason(const link::LinkCloseReason& reason) {
    using R = link::LinkCloseReason;
    // The lambda is instantiated once per alternative, and if constexpr drops the other branches,
    // so each branch may read members that only its own type has.
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, R::Local>) {
                return "local(" + goodbye(value.reason) + ")";
            } else if constexpr (std::is_same_v<T, R::PeerGoodbye>) {
                return "peerGoodbye(" + goodbye(value.reason) + ")";
            } else if constexpr (std::is_same_v<T, R::Refused>) {
                // The peer's version range follows the result after a comma; LinkOutcomeWords cuts
                // at the first comma to get the result alone.
                return "refused(" + hello(value.result) + ", " +
                       std::to_string(value.peerVersions.lowerBound) + "..." +
                       std::to_string(value.peerVersions.upperBound) + ")";
            } else if constexpr (std::is_same_v<T, R::ProtocolError>) {
                return "protocolError(\"" + value.text + "\")";
            } else if constexpr (std::is_same_v<T, R::Transport>) {
                return "transport(\"" + value.text + "\")";
            } else if constexpr (std::is_same_v<T, R::PairingRefused>) {
                return "pairingRefused(" + pairResult(value.result) + ")";
            } else if constexpr (std::is_same_v<T, R::PairingFailed>) {
                return "pairingFailed(\"" + value.text + "\")";
            } else if constexpr (std::is_same_v<T, R::AllowRefused>) {
                return "allowRefused(" + allowResult(value.result) + ")";
            } else if constexpr (std::is_same_v<T, R::HandshakeTimeout>) {
                return "handshakeTimeout";
            } else if constexpr (std::is_same_v<T, R::ControlTimeout>) {
                return "controlTimeout";
            } else if constexpr (std::is_same_v<T, R::ControlQueueFull>) {
                return "controlQueueFull";
            } else {
                // Takes in every alternative not tested above, so a new one in the variant would
                // compile and read as networkChanged until it gets its own branch.
                return "networkChanged";
            }
        },
        reason.value);
}

std::string closeReason(const link::LinkCloseReason& reason,
                        std::optional<uint64_t> stoodStillNanos) {
    std::string named = closeReason(reason);
    // Only a missing length leaves the stall out; a length of zero is written as 0.0 s.
    if (!stoodStillNanos) return named;
    return named + "; " + std::string(stoodStill) + secondsText(*stoodStillNanos);
}

std::string secondsText(uint64_t nanos) {
    // Rounding on the remainder avoids adding half a tenth to nanos, which could overflow near the
    // top of the range. 3,450,000,000 gives 34 with a remainder of 50,000,000, so 35 tenths, or
    // 3.5 s; 960,000,000 rounds up to 10 tenths and carries to 1.0 s.
    const uint64_t tenths = nanos / 100'000'000 + (nanos % 100'000'000 >= 50'000'000 ? 1 : 0);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace vellox::receiver::LinkOutcomeNames
