/*
 * Prints a close reason as the name of its case, followed in parentheses by the fields that case
 * carries. Enumerations and version bounds go through raw and appear as numbers, so reading a log
 * line takes the enumeration's definition. Texts stand between double quotes exactly as stored,
 * without escaping.
 */
#include "VelloxLink/LinkCloseReason.h"

#include <ostream>
#include <type_traits>

namespace vellox::link {

namespace {

// The cast is needed because a scoped enumeration has no stream output of its own, and a uint8_t
// would be written as a character instead of a number.
int raw(auto value) {
    return static_cast<int>(value);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const LinkCloseReason& reason) {
    using R = LinkCloseReason;
    std::visit(
        [&out](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // With if constexpr only the branch for the held type is compiled, so value.text may
            // be named although other cases lack it.
            if constexpr (std::is_same_v<T, R::Local>) {
                out << "local(" << raw(value.reason) << ")";
            } else if constexpr (std::is_same_v<T, R::PeerGoodbye>) {
                out << "peerGoodbye(" << raw(value.reason) << ")";
            } else if constexpr (std::is_same_v<T, R::Refused>) {
                // Result 2 with peer versions 1 to 3 prints as refused(2, 1...3).
                out << "refused(" << raw(value.result) << ", " << raw(value.peerVersions.lowerBound)
                    << "..." << raw(value.peerVersions.upperBound) << ")";
            } else if constexpr (std::is_same_v<T, R::ProtocolError>) {
                out << "protocolError(\"" << value.text << "\")";
            } else if constexpr (std::is_same_v<T, R::Transport>) {
                out << "transport(\"" << value.text << "\")";
            } else if constexpr (std::is_same_v<T, R::PairingRefused>) {
                out << "pairingRefused(" << raw(value.result.code()) << ", "
                    << raw(value.result.detail()) << ")";
            } else if constexpr (std::is_same_v<T, R::PairingFailed>) {
                out << "pairingFailed(\"" << value.text << "\")";
            } else if constexpr (std::is_same_v<T, R::AllowRefused>) {
                out << "allowRefused(" << raw(value.result.code()) << ", "
                    << raw(value.result.detail()) << ")";
            } else if constexpr (std::is_same_v<T, R::HandshakeTimeout>) {
                out << "handshakeTimeout";
            } else if constexpr (std::is_same_v<T, R::ControlTimeout>) {
                out << "controlTimeout";
            } else if constexpr (std::is_same_v<T, R::ControlQueueFull>) {
                out << "controlQueueFull";
            } else {
                // Takes whatever case is left, today NetworkChanged. A new case needs its own
                // branch above, or it compiles and prints under this name.
                out << "networkChanged";
            }
        },
        reason.value);
    return out;
}

}  // namespace vellox::link
