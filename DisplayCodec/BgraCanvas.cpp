/*
 * Draws filled rectangles and text straight into the bytes of a BGRA picture it holds by
 * reference. Callers give positions with y upwards, while rows are stored from the top, so
 * fillRect and text both subtract from the picture height. Rectangles are clipped up front and
 * copied as solid pixels; text samples the bitmap font and passes partly covered pixels to blend,
 * which does its own clipping. Pictures of another format or without planes are left untouched.
 */
#include "DisplayCodec/BgraCanvas.h"

#include <algorithm>
#include <cmath>

#include "DisplayCodec/BitmapFont.h"

namespace vellox::display {

namespace {

// Clamping first keeps the rounded value within a byte. Halves round away from zero, so 0.5 gives
// 127.5 and then 128.
uint8_t component(double value) {
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

// Each glyph pixel is split into this many samples per side when scaled.
constexpr int samples = 4;

}  // namespace

void BgraCanvas::fill(Rgb colour) {
    fillRect(0, 0, static_cast<double>(picture.size.width),
             static_cast<double>(picture.size.height), colour);
}

void BgraCanvas::fillRect(double x, double y, double width, double height, Rgb colour) {
    if (picture.format != PixelFormat::bgra || picture.planes.empty()) return;
    const int64_t w = picture.size.width;
    const int64_t h = picture.size.height;
    const auto left = std::clamp<int64_t>(std::llround(x), 0, w);
    // The far edge is rounded from the sum, not from a rounded width, so rectangles sharing an
    // edge meet without gap or overlap.
    const auto right = std::clamp<int64_t>(std::llround(x + width), 0, w);
    // Rows counted from the top of the picture.
    const auto top = std::clamp<int64_t>(h - std::llround(y + height), 0, h);
    // The lower y becomes the larger row: with h 100, y 10 and height 20, rows 70 up to but not
    // including 90 are filled.
    const auto bottom = std::clamp<int64_t>(h - std::llround(y), 0, h);
    if (left >= right || top >= bottom) return;
    const uint8_t pixel[4] = {component(colour.blue), component(colour.green),
                              component(colour.red), 255};
    for (int64_t row = top; row < bottom; ++row) {
        uint8_t* out = picture.row(0, row) + left * 4;
        for (int64_t column = left; column < right; ++column, out += 4)
            std::copy_n(pixel, 4, out);
    }
}

void BgraCanvas::blend(int64_t column, int64_t row, Rgb colour, double coverage) {
    // text does not clip its glyph boxes, so this check is what keeps writes inside the picture.
    if (column < 0 || row < 0 || column >= picture.size.width || row >= picture.size.height) return;
    uint8_t* out = picture.row(0, row) + column * 4;
    const double keep = 1.0 - coverage;
    out[0] = component(out[0] / 255.0 * keep + colour.blue * coverage);
    out[1] = component(out[1] / 255.0 * keep + colour.green * coverage);
    out[2] = component(out[2] / 255.0 * keep + colour.red * coverage);
    out[3] = 255;
}

// At 9 points the step is 6 or 5.6 pixels for a glyph 5 pixels wide, which leaves a gap of 1 or
// 0.6.
double BgraCanvas::advance(double points, bool monospace) {
    return (monospace ? 6.0 : 5.6) * points / 9.0;
}

void BgraCanvas::text(std::string_view text, double x, double y, double points, Rgb colour,
                      bool monospace) {
    if (picture.format != PixelFormat::bgra || picture.planes.empty() || points <= 0) return;
    const double scale = points / 9.0;
    // With a picture 100 high, y 10 and 9 points, the glyph starts at row 83 and its seventh row
    // ends at 90, on the baseline.
    const double glyphTop = static_cast<double>(picture.size.height) - y -
                            BitmapFont::height * scale;  // picture rows, from the top
    const double step = advance(points, monospace);
    double penX = x;
    for (char c : text) {
        const auto& rows = BitmapFont::glyph(c);
        // Floor and ceil widen the box to whole pixels, so a fractional pen position still reaches
        // its partly covered edges.
        const auto firstColumn = static_cast<int64_t>(std::floor(penX));
        const auto lastColumn = static_cast<int64_t>(std::ceil(penX + BitmapFont::width * scale));
        const auto firstRow = static_cast<int64_t>(std::floor(glyphTop));
        const auto lastRow = static_cast<int64_t>(std::ceil(glyphTop + BitmapFont::height * scale));
        for (int64_t row = firstRow; row < lastRow; ++row) {
            for (int64_t column = firstColumn; column < lastColumn; ++column) {
                int hits = 0;
                for (int sy = 0; sy < samples; ++sy) {
                    // Maps the centre of a sample back into font pixels. Values below 0 must be
                    // dropped before the cast, which would otherwise truncate -0.5 to 0.
                    const double gy = (row + (sy + 0.5) / samples - glyphTop) / scale;
                    if (gy < 0 || gy >= BitmapFont::height) continue;
                    const uint8_t bits = rows[static_cast<std::size_t>(gy)];
                    for (int sx = 0; sx < samples; ++sx) {
                        const double gx = (column + (sx + 0.5) / samples - penX) / scale;
                        if (gx < 0 || gx >= BitmapFont::width) continue;
                        // Column 0 tests bit 4 and column 4 tests bit 0.
                        if (bits & (0x10 >> static_cast<int>(gx))) ++hits;
                    }
                }
                // Of 16 samples, 4 hits give a coverage of 0.25 and 16 replace the old colour
                // completely.
                if (hits > 0)
                    blend(column, row, colour, static_cast<double>(hits) / (samples * samples));
            }
        }
        penX += step;
    }
}

}  // namespace vellox::display
