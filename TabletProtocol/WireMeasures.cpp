#include "TabletProtocol/WireMeasures.h"

#include "TabletProtocol/WireError.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vellox::protocol {

namespace {

[[noreturn]] void outOfRange(std::string_view field) {
    throw WireError(WireError::ValueOutOfRange{std::string(field)});
}

// std::round rounds half-way cases away from zero, which is the rule every peer follows.
bool isUnitFraction(double v) {
    return std::isfinite(v) && v >= 0.0 && v <= 1.0;
}

}  // namespace

UnitValue16 UnitValue16::fromFraction(double v, std::string_view field) {
    if (!isUnitFraction(v)) outOfRange(field);
    return {static_cast<uint16_t>(std::round(v * scale))};
}

UnitValue32 UnitValue32::fromFraction(double v, std::string_view field) {
    if (!isUnitFraction(v)) outOfRange(field);
    return {static_cast<uint32_t>(std::round(v * scale))};
}

Altitude16 Altitude16::fromRadians(double x, std::string_view field) {
    if (!std::isfinite(x) || x < minRadians - toleranceRadians ||
        x > maxRadians + toleranceRadians) {
        outOfRange(field);
    }
    if (x < 0.0) return {0};
    return {static_cast<uint16_t>(std::round(std::min(x, maxRadians) / maxRadians * 65535.0))};
}

Turn16 Turn16::fromRadians(double x, std::string_view field) {
    if (!std::isfinite(x) || std::fabs(x) > maxMagnitudeRadians) outOfRange(field);
    const auto steps = static_cast<int64_t>(std::round(x / (2 * std::numbers::pi) * 65536.0));
    // Two's complement keeps the angle modulo one turn for negative steps too.
    return {static_cast<uint16_t>(static_cast<uint64_t>(steps) & 0xFFFFu)};
}

}  // namespace vellox::protocol
