#pragma once

#include <compare>
#include <cstdint>
#include <optional>

namespace vellox::display {

// How healthy the link that carries the video is judged, best first; ordered by raw value.
enum class LinkHealth : uint8_t { excellent = 0, good = 1, fair = 2, poor = 3 };

constexpr std::optional<LinkHealth> linkHealthFromRaw(uint8_t raw) {
    if (raw > 3) return std::nullopt;
    return static_cast<LinkHealth>(raw);
}

// The Mac's thermal state, coolest first; ordered by raw value. The diagnostics keep a separate
// text-valued type of the same name for their report.
enum class ThermalLevel : int { nominal = 0, fair = 1, serious = 2, critical = 3 };

constexpr std::optional<ThermalLevel> thermalLevelFromRaw(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<ThermalLevel>(raw);
}

}  // namespace vellox::display
