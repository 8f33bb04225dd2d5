#pragma once

#include "Platform/Crypto.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <vector>

namespace vellox::link {

// The symmetric state of one side of an authenticated cable: a frame is the send counter (UInt32
// LE), the payload and the first 16 bytes of HMAC-SHA256 over both. Counters are strict, with no
// replay window: every frame must carry exactly the next number.
struct UsbFrameSeal {
    static constexpr std::size_t tagLength = 16;
    static constexpr std::size_t overhead = 4 + tagLength;
    static constexpr uint32_t exhausted = 0xFFFFFFFF;

    // Why a frame did not open.
    class OpenFailure : public std::exception {
    public:
        enum class Kind : uint8_t {
            badTag,    // too short, or the tag does not match
            sequence,  // the tag matches but the counter is not the expected one
        };
        explicit OpenFailure(Kind kind) : kind_(kind) {}
        Kind kind() const { return kind_; }
        const char* what() const noexcept override {
            return kind_ == Kind::badTag ? "badTag" : "sequence";
        }
        bool operator==(const OpenFailure& other) const { return kind_ == other.kind_; }

    private:
        Kind kind_;
    };

    platform::crypto::SymmetricKey sendKey;
    platform::crypto::SymmetricKey receiveKey;
    std::optional<platform::crypto::SymmetricKey> videoKey;  // always present once derived
    uint32_t sent = 0;                                       // counter of the next frame to send
    uint32_t received = 0;  // counter the next received frame must carry
    // The two keys made ready for HMAC on first use, and again whenever a key above changes.
    std::optional<platform::crypto::HmacSha256Key> sendMac;
    std::optional<platform::crypto::HmacSha256Key> receiveMac;

    // The sealed frame, or nothing once the send counter is exhausted.
    std::optional<std::vector<uint8_t>> seal(std::span<const uint8_t> payload);
    // The payload; throws OpenFailure. The tag is compared in constant time before the counter is
    // looked at, so an altered frame is always badTag.
    std::vector<uint8_t> open(std::span<const uint8_t> frame);
    // The same, the payload as a view into the frame.
    std::span<const uint8_t> openView(std::span<const uint8_t> frame);
};

}  // namespace vellox::link
