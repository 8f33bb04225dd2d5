#include "TabletProtocol/CRC32.h"

#include <array>

namespace vellox::protocol {

namespace {

// Built on first use; a function-local static is safe under concurrent first calls.
const std::array<uint32_t, 256>& table() {
    static const std::array<uint32_t, 256> entries = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return entries;
}

}  // namespace

uint32_t CRC32::checksum(std::span<const uint8_t> bytes) {
    const auto& t = table();
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes)
        crc = t[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace vellox::protocol
