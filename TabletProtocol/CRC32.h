#pragma once

#include <cstdint>
#include <span>

namespace vellox::protocol {

// The IEEE 802.3 CRC-32 (reflected polynomial 0xEDB88320, initial value and final inversion
// 0xFFFFFFFF) that guards each video chunk's data. Empty data gives 0.
namespace CRC32 {
uint32_t checksum(std::span<const uint8_t> bytes);
}  // namespace CRC32

}  // namespace vellox::protocol
