#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vellox::diagnostics {

// The thermal state of the machine the figures come from, ordered from cool to hot, so "worst"
// is the greatest. The Display-mode core keeps a level of its own; the two are separate types.
enum class ThermalLevel : uint8_t { nominal, fair, serious, critical };

inline constexpr std::array<ThermalLevel, 4> allThermalLevels{
    ThermalLevel::nominal, ThermalLevel::fair, ThermalLevel::serious, ThermalLevel::critical};

inline ThermalLevel worse(ThermalLevel a, ThermalLevel b) {
    return std::max(a, b);
}

std::string_view text(ThermalLevel level);
std::optional<ThermalLevel> thermalLevelFromText(std::string_view text);

void to_json(nlohmann::json& json, ThermalLevel level);
void to_json(nlohmann::ordered_json& json, ThermalLevel level);
void from_json(const nlohmann::json& json, ThermalLevel& level);
void from_json(const nlohmann::ordered_json& json, ThermalLevel& level);

}  // namespace vellox::diagnostics
