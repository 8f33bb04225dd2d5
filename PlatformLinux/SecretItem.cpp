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

std::vector<uint8_t> encode(std::span<const uint8_t> data) {
    if (data.size() > maxDataBytes) throw std::length_error("secret item too large");
    std::vector<uint8_t> out(magic.begin(), magic.end());
    out.reserve(overheadBytes + data.size());
    out.push_back(format);
    const auto size = static_cast<uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(size >> shift));
    out.insert(out.end(), data.begin(), data.end());
    const auto checksum = crypto::sha256(out);
    out.insert(out.end(), checksum.begin(), checksum.end());
    return out;
}

std::optional<std::vector<uint8_t>> decode(std::span<const uint8_t> bytes) {
    if (bytes.size() < headerBytes + checksumBytes) return std::nullopt;
    if (!std::equal(magic.begin(), magic.end(), bytes.begin()) || bytes[4] != format) {
        return std::nullopt;
    }
    uint32_t size = 0;
    for (std::size_t i = 5; i < headerBytes; ++i)
        size = (size << 8) | bytes[i];
    if (bytes.size() != headerBytes + std::size_t{size} + checksumBytes) return std::nullopt;
    const auto body = bytes.first(headerBytes + size);
    const auto expected = crypto::sha256(body);
    if (!crypto::constantTimeEqual(expected, bytes.last(checksumBytes))) return std::nullopt;
    auto data = body.subspan(headerBytes);
    return std::vector<uint8_t>(data.begin(), data.end());
}

}  // namespace vellox::platform::SecretItem
