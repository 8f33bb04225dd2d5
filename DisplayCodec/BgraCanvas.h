#pragma once

#include <cstdint>
#include <string_view>

#include "DisplayCore/PixelBuffer.h"

namespace vellox::display {

// An opaque sRGB colour, each component 0...1.
struct Rgb {
    double red = 0;
    double green = 0;
    double blue = 0;
    bool operator==(const Rgb&) const = default;
};

// Draws rectangles and one-line text into a BGRA picture, in the coordinates of the desktop test
// pictures: origin at the bottom left, y upwards. Text uses a built-in 5 x 7 pixel font scaled to
// the point size (9 points draws it 1:1), with grey edges where a scaled glyph pixel covers part of
// a picture pixel, as anti-aliased text would. Everything outside the picture is cut off.
class BgraCanvas {
public:
    explicit BgraCanvas(PixelBuffer& picture) : picture(picture) {}

    void fill(Rgb colour);
    // Edges are rounded to whole pixels.
    void fillRect(double x, double y, double width, double height, Rgb colour);
    // The text's baseline starts at (x, y). Monospaced glyphs when `monospace`, else slightly
    // tighter; characters outside printable ASCII draw as blanks.
    void text(std::string_view text, double x, double y, double points, Rgb colour,
              bool monospace = false);
    // The advance of one character at a point size.
    static double advance(double points, bool monospace);

private:
    void blend(int64_t column, int64_t row, Rgb colour, double coverage);
    PixelBuffer& picture;
};

}  // namespace vellox::display
