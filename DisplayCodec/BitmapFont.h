#pragma once

#include <array>
#include <cstdint>

namespace vellox::display::BitmapFont {

inline constexpr int width = 5;
inline constexpr int height = 7;

// Seven rows of one printable ASCII character, top first; bit 4 is the leftmost pixel. A blank for
// anything outside 32...126.
const std::array<uint8_t, height>& glyph(char c);

}  // namespace vellox::display::BitmapFont
