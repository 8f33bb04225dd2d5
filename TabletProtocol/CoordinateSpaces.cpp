/*
 * Builds range-checked sizes, points and rectangles, turns points by quarter turns, and scales
 * ratios to 32-bit fixed point. Constructors throw on bad values, while the raw-code converters
 * return nullopt and leave the error to their caller.
 */
#include "TabletProtocol/CoordinateSpaces.h"

#include "TabletProtocol/WireError.h"

#include <cassert>

namespace vellox::protocol {

namespace {

// unitFraction's doubled product of a 64-bit and a 32-bit number can need 97 bits.
__extension__ typedef unsigned __int128 Wide;

}  // namespace

SurfaceSize::SurfaceSize(uint16_t width, uint16_t height) : width_(width), height_(height) {
    const auto inRange = [](uint16_t side) {
        return side >= 1 && side <= CoordinateLimits::maxSurfaceSide;
    };
    if (!inRange(width) || !inRange(height))
        throw WireError(WireError::ValueOutOfRange{"surfaceSize"});
}

std::optional<AspectPolicy> aspectPolicyFromRaw(uint8_t raw) {
    if (raw > 1) return std::nullopt;
    return static_cast<AspectPolicy>(raw);
}

std::optional<QuarterTurn> quarterTurnFromRaw(uint8_t raw) {
    if (raw > 3) return std::nullopt;
    return static_cast<QuarterTurn>(raw);
}

SurfacePoint::SurfacePoint(double x, double y)
    : x(UnitValue32::fromFraction(x, "x")), y(UnitValue32::fromFraction(y, "y")) {}

SurfacePoint SurfacePoint::rotated(QuarterTurn turn) const {
    // The complement of a raw value is one minus the fraction.
    const UnitValue32 notX{unitMax - x.raw};
    const UnitValue32 notY{unitMax - y.raw};
    // Example: the top-left corner (0, 0) turned by clockwise90 becomes (unitMax, 0), the
    // top-right corner.
    switch (turn) {
    case QuarterTurn::none: return *this;
    case QuarterTurn::clockwise90: return {notY, x};
    case QuarterTurn::half: return {notX, notY};
    case QuarterTurn::clockwise270: return {y, notX};
    }
    return *this;
}

PixelRect::PixelRect(int32_t x, int32_t y, int32_t width, int32_t height)
    : x_(x), y_(y), width_(width), height_(height) {
    constexpr int64_t extent = CoordinateLimits::maxPixelExtent;
    // The sums are widened to 64 bits because x and y have no upper bound of their own here: x =
    // 2147483647 with width 1 would overflow int32_t.
    const bool valid = x >= 0 && y >= 0 && width >= 1 && width <= extent && height >= 1 &&
                       height <= extent && int64_t{x} + width <= extent &&
                       int64_t{y} + height <= extent;
    if (!valid) throw WireError(WireError::ValueOutOfRange{"pixelRect"});
}

uint32_t unitFraction(uint64_t a, uint64_t b) {
    assert(b > 0 && a < b);
    // Where NDEBUG removes the assert, this still prevents a division by zero.
    if (b == 0) return 1;
    // Nearest with halves up: floor((2 a MAX + b) / 2b), in 128 bits so any a < b fits.
    const Wide scaled = (Wide{a} * unitMax * 2 + b) / (Wide{b} * 2);
    // The cap matters only if a exceeds b, since a smaller a cannot round past unitMax. For a = 1,
    // b = 2 the exact half 2147483647.5 becomes 2147483648; a = 0 is raised to 1.
    const Wide capped = scaled > unitMax ? Wide{unitMax} : scaled;
    return capped == 0 ? 1u : static_cast<uint32_t>(capped);
}

}  // namespace vellox::protocol
