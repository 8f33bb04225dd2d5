#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace vellox::framing {

// Feeds values into one hash, in order, so link messages can key hash sets and maps.
class LinkHasher {
public:
    template <typename T> void feed(const T& value) { mix(std::hash<T>{}(value)); }
    // Zero is fed as +0 so that 0 and -0, which compare equal, hash alike.
    void feedFloat(float value) { mix(std::bit_cast<uint32_t>(value == 0 ? 0.0f : value)); }

    std::size_t value() const { return state; }

private:
    void mix(std::size_t h) { state ^= h + 0x9E3779B97F4A7C15ull + (state << 6) + (state >> 2); }

    std::size_t state = 0;
};

}  // namespace vellox::framing
