#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "DisplayCore/SourceFrame.h"

namespace vellox::display {

// The part of a source to show, as fractions of its size in units of 1/65,535. Always at least
// about 5 % of the source each way and never past its edges.
class DisplayCrop {
public:
    static constexpr uint16_t unit = 65535;
    static constexpr uint16_t minimumSpan = 3277;

    // Nothing when a span is below minimumSpan or the crop runs past an edge.
    static std::optional<DisplayCrop> make(uint16_t x, uint16_t y, uint16_t width, uint16_t height);
    // From fractions 0...1 (clamped, rounded half away from zero, spans cut at the far edge);
    // nothing for a non-finite value or a span that ends up below minimumSpan.
    static std::optional<DisplayCrop> fromFractions(double x, double y, double width,
                                                    double height);
    // Four little-endian 16-bit values at the offset, under make's rules; the caller has checked
    // that 8 bytes are there.
    static std::optional<DisplayCrop> read(std::span<const uint8_t> bytes, std::size_t at);
    static DisplayCrop full() { return {0, 0, unit, unit}; }

    uint16_t x() const { return x_; }
    uint16_t y() const { return y_; }
    uint16_t width() const { return width_; }
    uint16_t height() const { return height_; }
    bool isFull() const { return *this == full(); }

    // The cropped part of a source frame.
    SourceFrame rect(const SourceFrame& in) const;

    bool operator==(const DisplayCrop&) const = default;

private:
    DisplayCrop(uint16_t x, uint16_t y, uint16_t w, uint16_t h)
        : x_(x), y_(y), width_(w), height_(h) {}
    uint16_t x_, y_, width_, height_;
};

}  // namespace vellox::display
