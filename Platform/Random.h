#pragma once

#include <cstdint>
#include <span>

namespace vellox::platform {

// Fills the buffer from the kernel's random source (getrandom, which waits only until the pool
// is first seeded at boot). Throws std::system_error when the kernel refuses.
void systemRandomBytes(std::span<uint8_t> out);

} // namespace vellox::platform
