#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "DisplayCore/VideoChannel.h"
#include "DisplayCore/VideoMessage.h"
#include "DisplayCore/VideoProof.h"
#include "Platform/Crypto.h"

namespace vellox::display {

// Fixed labels of the video channel's key schedule. Both ends must hold identical bytes; their
// lengths are part of the protocol.
namespace VideoLabels {
inline constexpr std::string_view helloKey = "vellox-display-hello-v2";
inline constexpr std::string_view macToIPad = "vellox-video-mac-to-ipad-v2";
inline constexpr std::string_view iPadToMac = "vellox-video-ipad-to-mac-v2";
inline constexpr std::string_view helloPrefix = "hello:";
inline constexpr std::string_view macRole = "mac";
inline constexpr std::string_view iPadRole = "ipad";
static_assert(helloKey.size() == 23 && macToIPad.size() == 27 && iPadToMac.size() == 27);
static_assert(helloPrefix.size() == 6 && macRole.size() == 3 && iPadRole.size() == 4);
}  // namespace VideoLabels

// The proofs, and on the cable the seal keys, of one Display-mode stream.
struct VideoSecurity {
    struct SealKeys {
        platform::crypto::SymmetricKey macToIPad;
        platform::crypto::SymmetricKey iPadToMac;
        bool operator==(const SealKeys&) const = default;
    };

    VideoProofs hello;             // what each side's hello carries
    std::optional<SealKeys> keys;  // only on a sealed (cable) stream

    // The cable form: hello proofs and seal keys derived from the cable's video key, the session
    // number and the request's proofs.
    static VideoSecurity cable(const platform::crypto::SymmetricKey& key, uint32_t session,
                               const VideoProofs& proofs);
    // The Wi-Fi form: the link's TLS protects the stream; the request's proofs identify it.
    static VideoSecurity wifi(const VideoProofs& hello) { return {hello, std::nullopt}; }
    // Neither route: zero proofs, no keys.
    static VideoSecurity unsealed() { return {VideoProofs::zero(), std::nullopt}; }

    bool isSealed() const { return keys.has_value(); }

    // A peer's hello is accepted when it comes from the other role, speaks version 2 and carries
    // the proof that side must show (compared in constant time).
    bool acceptsHello(const VideoHello& hello, VideoPeer local) const;
    // Whether a message of this kind may arrive now: hellos always; on a sealed stream only sealed
    // messages, and only after the peer's hello was accepted; on an unsealed stream never sealed.
    bool admitsIncoming(VideoMessageKind kind, bool peerHelloAccepted) const;

    // The first 16 bytes of HMAC-SHA256 under the hello key over the prefix and the role's word.
    static VideoProof helloProof(VideoPeer role, const platform::crypto::SymmetricKey& helloKey);

    bool operator==(const VideoSecurity&) const = default;
};

// Seals and opens the messages of one cable video connection, in order. Counters run from 0 in
// each direction; a lost, repeated, reordered or forged message is refused and the owner closes.
class VideoCipher {
public:
    struct CounterMismatch {
        uint64_t expected = 0;
        uint64_t got = 0;
        bool operator==(const CounterMismatch&) const = default;
    };
    struct Authentication {
        bool operator==(const Authentication&) const = default;
    };
    struct Malformed {
        bool operator==(const Malformed&) const = default;
    };
    using Failure = std::variant<CounterMismatch, Authentication, Malformed>;
    // The plaintext, a whole channel message, or why it was refused.
    using Opened = std::variant<std::vector<uint8_t>, Failure>;

    VideoCipher(const platform::crypto::SymmetricKey& sendKey,
                const platform::crypto::SymmetricKey& receiveKey)
        : sendKey_(sendKey), receiveKey_(receiveKey) {}

    // Nothing when the security has no keys. The Mac sends with macToIPad, the iPad with iPadToMac.
    static std::optional<VideoCipher> make(const VideoSecurity& security, bool asMac);

    // 4 zero bytes, then the counter big-endian.
    static std::array<uint8_t, 12> nonce(uint64_t counter);

    // The whole sealed channel message carrying `message` (its header and payload).
    std::vector<uint8_t> seal(std::span<const uint8_t> message);
    // Checks the counter first, then the tag; advances only on success.
    Opened open(uint64_t counter, std::span<const uint8_t> ciphertext,
                std::span<const uint8_t> tag);
    Opened open(const SealedMessage& message) {
        return open(message.counter, message.ciphertext, message.tag);
    }

    uint64_t sent() const { return sent_; }
    uint64_t received() const { return received_; }

private:
    platform::crypto::SymmetricKey sendKey_;
    platform::crypto::SymmetricKey receiveKey_;
    uint64_t sent_ = 0;
    uint64_t received_ = 0;
};

}  // namespace vellox::display
