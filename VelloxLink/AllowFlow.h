#pragma once

#include "VelloxLink/PairingKey.h"
#include "VelloxLink/PairingMessages.h"
#include "VelloxLink/PeerFingerprint.h"
#include "VelloxLink/TrustBook.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The values of an allow request: an unpaired iPad on the same Wi-Fi asks, both screens show the
// same eight-digit code, and the user answers on the Mac. The iPad commits to its nonce before it
// sees the Mac's, so neither side can steer the code.
namespace vellox::link {

namespace AllowCommitment {

inline constexpr std::size_t byteCount = 32;

// SHA-256 over the label, the iPad's and the Mac's fingerprints, the binding and the nonce.
std::array<uint8_t, byteCount> make(const PeerFingerprint& iPad, const PeerFingerprint& mac,
                                    std::span<const uint8_t> binding,
                                    std::span<const uint8_t> nonce);
// False unless the commitment and the nonce are both 32 bytes and the commitment opens to the
// nonce; all 32 bytes are compared.
bool verify(std::span<const uint8_t> commitment, const PeerFingerprint& iPad,
            const PeerFingerprint& mac, std::span<const uint8_t> binding,
            std::span<const uint8_t> nonce);

}  // namespace AllowCommitment

// What the iPad keeps while it asks: its nonce, its name and the connection's channel.
struct AllowStart {
    std::vector<uint8_t> nonce;  // 32 bytes
    std::string name;
    PairingChannel channel;

    bool operator==(const AllowStart&) const = default;
};

// The iPad's open wish to be allowed; while it lasts, an unknown Mac that presents a label may
// stay connected.
struct AllowIntent {
    static constexpr uint64_t lifetime = 180'000'000'000;

    static AllowIntent opened(uint64_t now) { return AllowIntent{now + lifetime}; }

    uint64_t expiresAt = 0;

    bool isLive(uint64_t now) const { return now < expiresAt; }
    bool operator==(const AllowIntent&) const = default;
};

// The bytes the allow code and the Mac's acceptance cover: the label, the version, both
// fingerprints (Mac first), both nonces, the binding and the iPad's name. Keeps the binding for
// the acceptance key.
struct AllowTranscript {
    static constexpr std::size_t fixedBytes = 175;
    static constexpr std::size_t nonceBytes = 32;
    static constexpr std::size_t maxNameBytes = 64;
    static constexpr std::size_t acceptanceBytes = 32;

    // Throws invalidField "nonce", "binding" or "name" (over 64 bytes), the first one met.
    AllowTranscript(uint8_t version, const PeerFingerprint& mac, const PeerFingerprint& iPad,
                    std::span<const uint8_t> iPadNonce, std::span<const uint8_t> macNonce,
                    std::span<const uint8_t> binding, std::string_view name);

    std::vector<uint8_t> bytes;
    std::vector<uint8_t> binding;

    // HMAC over the transcript with a key derived from the channel binding.
    std::vector<uint8_t> macAcceptance() const;
    // True only for exactly 32 bytes equal to macAcceptance(), compared in constant time.
    bool verifyMacAcceptance(std::span<const uint8_t> acceptance) const;

    bool operator==(const AllowTranscript&) const = default;
};

// The code both screens show: the first four bytes of a digest of the transcript.
struct AllowCode {
    explicit AllowCode(const AllowTranscript& transcript);
    explicit constexpr AllowCode(uint32_t value) : value(value) {}

    uint32_t value;

    // Eight upper-case hexadecimal digits with a dash after the fourth: "1A2B-3C4D".
    std::string text() const;

    bool operator==(const AllowCode&) const = default;
};

std::ostream& operator<<(std::ostream& out, const AllowCode& code);

// The outcome of the user's answer to an allow prompt.
class AllowDecision {
public:
    enum class Kind : uint8_t { allowed, refused, noQuestion };

    static AllowDecision allowed(uint64_t token, TrustRecord record) {
        return {Kind::allowed, token, std::move(record), std::nullopt};
    }
    static AllowDecision refused(uint64_t token, AllowResult result) {
        return {Kind::refused, token, std::nullopt, std::move(result)};
    }
    // No prompt fits the answer.
    static AllowDecision noQuestion() { return {Kind::noQuestion, 0, std::nullopt, std::nullopt}; }

    Kind kind() const { return kind_; }
    // The connection the prompt belonged to; 0 for noQuestion.
    uint64_t token() const { return token_; }
    // The iPad's record when allowed.
    const std::optional<TrustRecord>& record() const { return record_; }
    // The refusal to send when refused.
    const std::optional<AllowResult>& result() const { return result_; }

    bool operator==(const AllowDecision&) const = default;

private:
    AllowDecision(Kind kind, uint64_t token, std::optional<TrustRecord> record,
                  std::optional<AllowResult> result)
        : kind_(kind), token_(token), record_(std::move(record)), result_(std::move(result)) {}

    Kind kind_;
    uint64_t token_;
    std::optional<TrustRecord> record_;
    std::optional<AllowResult> result_;
};

std::ostream& operator<<(std::ostream& out, const AllowDecision& decision);

}  // namespace vellox::link
