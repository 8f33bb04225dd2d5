#pragma once

#include <cstdint>
#include <vector>

// Secure random bytes for pairing secrets and cable nonces, from the system's generator. There is
// no failure to handle: a generator that cannot deliver (or a negative count, which only a
// programming error makes) stops the process rather than hand out weak bytes. No state; callable
// from any thread.
namespace vellox::quic::LinkRandom {

std::vector<uint8_t> bytes(int64_t count);
// Four random bytes, the first the most significant.
uint32_t uint32();

}  // namespace vellox::quic::LinkRandom
