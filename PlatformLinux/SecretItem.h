#pragma once

#include "Platform/SecretBytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The stored form of one secret item in the file store: magic "VXSI", format 1, the data's length
// (4 bytes, big-endian), the data, then the SHA-256 of everything before it. The checksum tells a
// damaged file from data.
namespace vellox::platform::SecretItem {

// Far above any item we keep; a bigger item is not ours.
inline constexpr std::size_t maxDataBytes = 1 << 20;
inline constexpr std::size_t overheadBytes = 4 + 1 + 4 + 32;

// Throws std::length_error for data above maxDataBytes.
SecretBytes encode(std::span<const uint8_t> data);
// The data; nothing when the bytes are not exactly one item of this form (cut short, trailing
// bytes, another magic or format, a checksum that fails).
std::optional<SecretBytes> decode(std::span<const uint8_t> bytes);

}  // namespace vellox::platform::SecretItem
