#pragma once

#include <cstdint>
#include <string>

namespace vellox::companion {

// The rules of the windows' one font factory that need no toolkit: how a size and weight name a
// cache entry, how large the cache may grow, and which system weight stands in when the app's
// own typeface cannot be loaded.
namespace MacFontRules {

// Entries beyond this many empty the cache before the next font is stored.
inline constexpr std::size_t cacheLimit = 64;

// "12.0-400.0", "10.5-500.0": each number in the shortest form that reads back exactly, always
// with a fractional part.
std::string key(double size, double weight);

// Stand-in weights of the system font.
enum class SystemWeight : uint8_t { light, regular, medium, semibold };

// Below 350 light, below 450 regular, below 550 medium, otherwise semibold.
SystemWeight fallbackWeight(double weight);

}  // namespace MacFontRules

}  // namespace vellox::companion
