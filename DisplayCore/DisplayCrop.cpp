/*
 * Builds crops from wire units, fractions or raw bytes, and applies them to a source frame. Each
 * of these ways in checks the minimum span and the far edges before it calls the private
 * constructor, so rect can rely on both.
 */
#include "DisplayCore/DisplayCrop.h"

#include <algorithm>
#include <cmath>

#include "LinkFraming/LinkBytes.h"

namespace vellox::display {

std::optional<DisplayCrop> DisplayCrop::make(uint16_t x, uint16_t y, uint16_t width,
                                             uint16_t height) {
    if (width < minimumSpan || height < minimumSpan) return std::nullopt;
    // Added in 32 bits, as the sum can reach 131,070 and would wrap in 16.
    if (uint32_t{x} + width > unit || uint32_t{y} + height > unit) return std::nullopt;
    return DisplayCrop(x, y, width, height);
}

std::optional<DisplayCrop> DisplayCrop::fromFractions(double x, double y, double width,
                                                      double height) {
    for (double v : {x, y, width, height})
        if (!std::isfinite(v)) return std::nullopt;
    auto units = [](double v) -> uint32_t {
        const double clamped = v > 0 ? std::min(v, 1.0) : 0.0;
        return static_cast<uint32_t>(std::round(clamped * unit));  // round: halves away from 0
    };
    const uint32_t ux = units(x), uy = units(y);
    // Rounding can push the far edge over by one: x = 0.5 and width = 0.5 both become 32,768, so
    // the width is cut to 32,767.
    const uint32_t uw = std::min(units(width), unit - ux);
    const uint32_t uh = std::min(units(height), unit - uy);
    if (uw < minimumSpan || uh < minimumSpan) return std::nullopt;
    return DisplayCrop(static_cast<uint16_t>(ux), static_cast<uint16_t>(uy),
                       static_cast<uint16_t>(uw), static_cast<uint16_t>(uh));
}

std::optional<DisplayCrop> DisplayCrop::read(std::span<const uint8_t> bytes, std::size_t at) {
    // Comparing with at first keeps the unsigned subtraction from wrapping.
    if (bytes.size() < at || bytes.size() - at < 8) return std::nullopt;
    using framing::bytes::readU16;
    return make(readU16(bytes, at), readU16(bytes, at + 2), readU16(bytes, at + 4),
                readU16(bytes, at + 6));
}

SourceFrame DisplayCrop::rect(const SourceFrame& in) const {
    return {in.x + in.width * x_ / unit, in.y + in.height * y_ / unit, in.width * width_ / unit,
            in.height * height_ / unit};
}

}  // namespace vellox::display
