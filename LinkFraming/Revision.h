#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vellox::framing {

// 32-bit FNV-1a, the hash that names a version of a large link payload (the app catalog, an
// icon, the installed-app list). Feed it in pieces to avoid building a buffer.
class Fnv1a {
public:
    static constexpr uint32_t offsetBasis = 0x811C9DC5;
    static constexpr uint32_t prime = 0x01000193;

    void add(std::span<const uint8_t> bytes) {
        for (uint8_t byte : bytes)
            value_ = (value_ ^ byte) * prime;
    }
    void add(std::string_view text) {
        for (char c : text)
            value_ = (value_ ^ static_cast<uint8_t>(c)) * prime;
    }
    void add(uint8_t byte) { value_ = (value_ ^ byte) * prime; }

    uint32_t value() const { return value_; }
    // 0 stands for "no revision", so a hash of 0 names revision 1.
    uint32_t revision() const { return value_ == 0 ? 1 : value_; }

private:
    uint32_t value_ = offsetBasis;
};

// The revision that names "no revision at all" (a peer that holds no catalog sends it).
inline constexpr uint32_t noRevision = 0;

inline uint32_t fnv1a(std::span<const uint8_t> bytes) {
    Fnv1a hash;
    hash.add(bytes);
    return hash.value();
}

// FNV-1a with 0 replaced by 1: never noRevision.
inline uint32_t revision(std::span<const uint8_t> bytes) {
    Fnv1a hash;
    hash.add(bytes);
    return hash.revision();
}

}  // namespace vellox::framing
