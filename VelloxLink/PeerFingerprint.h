#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>

namespace vellox::link {

// How every device is known: the SHA-256 digest of its P-256 public key in uncompressed X9.63
// form. Printed, it shows only its short text, so a log line never carries the whole digest by
// accident.
class PeerFingerprint {
public:
    static constexpr std::size_t byteCount = 32;

    // Throws LinkWireError::wrongLength(32, count) for any other count.
    explicit PeerFingerprint(std::span<const uint8_t> bytes);
    explicit PeerFingerprint(const std::array<uint8_t, byteCount>& bytes) : bytes_(bytes) {}

    // The digest of a 65-byte X9.63 public key.
    static PeerFingerprint ofPublicKey(std::span<const uint8_t> x963);

    const std::array<uint8_t, byteCount>& bytes() const { return bytes_; }

    // All 32 bytes as 64 upper-case hexadecimal digits.
    std::string hex() const;
    // The first 8 bytes as four dash-joined groups of 4 digits: "0001-0203-0405-0607".
    std::string shortText() const;

    auto operator<=>(const PeerFingerprint&) const = default;

private:
    std::array<uint8_t, byteCount> bytes_;
};

std::ostream& operator<<(std::ostream& out, const PeerFingerprint& fingerprint);

}  // namespace vellox::link

template <> struct std::hash<vellox::link::PeerFingerprint> {
    std::size_t operator()(const vellox::link::PeerFingerprint& fingerprint) const noexcept {
        // The bytes are a digest already: any eight of them hash well.
        std::size_t value = 0;
        for (std::size_t i = 0; i < sizeof value; ++i)
            value = (value << 8) | fingerprint.bytes()[i];
        return value;
    }
};
