/*
 * Frames a secret as one block that can be checked when read back: magic, format byte, length, the
 * data, then a SHA-256 of everything before it. Decoding checks the same layout from the front and
 * yields no value on a mismatch, while encoding throws on oversized data.
 */
#include "PlatformLinux/SecretItem.h"

#include "Platform/Crypto.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace vellox::platform::SecretItem {

namespace {

constexpr std::array<uint8_t, 4> magic = {'V', 'X', 'S', 'I'};
constexpr uint8_t format = 1;
constexpr std::size_t headerBytes = magic.size() + 1 + 4;
constexpr std::size_t checksumBytes = 32;
static_assert(overheadBytes == headerBytes + checksumBytes);

}  // namespace

SecretBytes encode(std::span<const uint8_t> data) {
    if (data.size() > maxDataBytes) throw std::length_error("secret item too large");
    SecretBytes out(overheadBytes + data.size());
    uint8_t* at = std::copy(magic.begin(), magic.end(), out.data());
    *at++ = format;
    const auto size = static_cast<uint32_t>(data.size());
    // Most significant byte first: a size of 300 is written as 0, 0, 1, 44.
    for (int shift = 24; shift >= 0; shift -= 8)
        *at++ = static_cast<uint8_t>(size >> shift);
    at = std::copy(data.begin(), data.end(), at);
    const auto checksum = crypto::sha256(out.view().first(headerBytes + data.size()));
    std::copy(checksum.begin(), checksum.end(), at);
    return out;
}

std::optional<SecretBytes> decode(std::span<const uint8_t> bytes) {
    // An empty item takes 9 + 32 = 41 bytes; the fixed indexes below rely on at least that many.
    if (bytes.size() < headerBytes + checksumBytes) return std::nullopt;
    if (!std::equal(magic.begin(), magic.end(), bytes.begin()) || bytes[4] != format) {
        return std::nullopt;
    }
    uint32_t size = 0;
    for (std::size_t i = 5; i < headerBytes; ++i)
        size = (size << 8) | bytes[i];
    // Exact, so surplus bytes are refused like missing ones, and the slice below stays in range.
    if (bytes.size() != headerBytes + std::size_t{size} + checksumBytes) return std::nullopt;
    const auto body = bytes.first(headerBytes + size);
    const auto expected = crypto::sha256(body);
    if (!crypto::constantTimeEqual(expected, bytes.last(checksumBytes))) return std::nullopt;
    return SecretBytes(body.subspan(headerBytes));
}

}  // namespace vellox::platform::SecretItem
