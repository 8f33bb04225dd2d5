/*
 * Draws random bytes from the system generator and builds the 32-bit form from the byte form.
 */
#include "VelloxQUIC/LinkRandom.h"

#include "Platform/Crypto.h"

#include <cstdlib>

namespace vellox::quic::LinkRandom {

std::vector<uint8_t> bytes(int64_t count) {
    // Checked before the cast, which would turn -1 into an enormous size.
    if (count < 0) std::abort();
    return platform::crypto::randomBytes(static_cast<std::size_t>(count));
}

uint32_t uint32() {
    const auto b = bytes(4);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

}  // namespace vellox::quic::LinkRandom
