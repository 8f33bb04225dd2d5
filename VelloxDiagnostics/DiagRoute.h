#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vellox::diagnostics {

// The route a pen link uses. Where a route may be missing, std::optional stands for "no route".
enum class DiagRoute : uint8_t { usb, wifi, direct };

inline constexpr std::array<DiagRoute, 3> allDiagRoutes{DiagRoute::usb, DiagRoute::wifi,
                                                        DiagRoute::direct};

// "usb", "wifi", "direct": the form in JSON and stored files.
std::string_view text(DiagRoute route);
// "USB", "Wi-Fi", "Direct": the form shown to the user.
std::string_view label(DiagRoute route);
// Exact, case-sensitive match of a text; anything else is no route.
std::optional<DiagRoute> diagRouteFromText(std::string_view text);

// Written as its text; reading an unknown text throws a nlohmann::json exception.
void to_json(nlohmann::json& json, DiagRoute route);
void to_json(nlohmann::ordered_json& json, DiagRoute route);
void from_json(const nlohmann::json& json, DiagRoute& route);
void from_json(const nlohmann::ordered_json& json, DiagRoute& route);

}  // namespace vellox::diagnostics
