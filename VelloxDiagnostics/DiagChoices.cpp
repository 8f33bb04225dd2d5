// Texts and JSON forms of the three small choices: route, error code and thermal level.
#include <nlohmann/json.hpp>

#include "VelloxDiagnostics/DiagErrorCode.h"
#include "VelloxDiagnostics/DiagJson.h"
#include "VelloxDiagnostics/DiagRoute.h"
#include "VelloxDiagnostics/ThermalLevel.h"

namespace vellox::diagnostics {

namespace {

// Searches by comparing with what text() returns, so reading and writing share one table. A value
// left out of the array could be written but not read back.
template <typename Choice, std::size_t N>
std::optional<Choice> fromText(const std::array<Choice, N>& all, std::string_view wanted) {
    for (Choice choice : all) {
        if (text(choice) == wanted) return choice;
    }
    return std::nullopt;
}

// Throws a type error when the value is not a string, and other_error when the string is unknown.
// The argument what only serves the message.
template <typename Json, typename Choice, std::size_t N>
Choice readChoice(const Json& json, const std::array<Choice, N>& all, const char* what) {
    const std::string& value = jsonio::stringValue(json);
    if (auto choice = fromText(all, value)) return *choice;
    throw nlohmann::json::other_error::create(
        501, std::string("unknown ") + what + " \"" + value + "\"", nullptr);
}

}  // namespace

// The switch has no default, so a compiler can warn when a new route is not handled. The return
// after it is reached only by a value outside the enumerators.
std::string_view text(DiagRoute route) {
    switch (route) {
    case DiagRoute::usb: return "usb";
    case DiagRoute::wifi: return "wifi";
    case DiagRoute::direct: return "direct";
    }
    return "usb";
}

// For display only: "Wi-Fi" is not accepted by diagRouteFromText, which knows "wifi".
std::string_view label(DiagRoute route) {
    switch (route) {
    case DiagRoute::usb: return "USB";
    case DiagRoute::wifi: return "Wi-Fi";
    case DiagRoute::direct: return "Direct";
    }
    return "USB";
}

std::optional<DiagRoute> diagRouteFromText(std::string_view wanted) {
    return fromText(allDiagRoutes, wanted);
}

void to_json(nlohmann::json& json, DiagRoute route) {
    json = std::string(text(route));
}
void to_json(nlohmann::ordered_json& json, DiagRoute route) {
    json = std::string(text(route));
}
// The assignment happens after readChoice returns, so a throw leaves the route as it was.
void from_json(const nlohmann::json& json, DiagRoute& route) {
    route = readChoice(json, allDiagRoutes, "route");
}
void from_json(const nlohmann::ordered_json& json, DiagRoute& route) {
    route = readChoice(json, allDiagRoutes, "route");
}

// These texts are what JSON carries, so changing one makes JSON written earlier fail to read.
std::string_view text(DiagErrorCode code) {
    switch (code) {
    case DiagErrorCode::postFailed: return "output.post_failed";
    case DiagErrorCode::releaseFailed: return "output.release_failed";
    case DiagErrorCode::receiverStartFailed: return "receiver.start_failed";
    case DiagErrorCode::appMissing: return "app_key.app_missing";
    case DiagErrorCode::appOpenFailed: return "app_key.open_failed";
    case DiagErrorCode::loginItemFailed: return "login_item.failed";
    case DiagErrorCode::other: return "other";
    }
    return "other";
}

std::optional<DiagErrorCode> diagErrorCodeFromText(std::string_view wanted) {
    return fromText(allDiagErrorCodes, wanted);
}

std::optional<DiagErrorCode> fromReceiverError(const std::optional<std::string>& error) {
    if (!error) return std::nullopt;
    // The match is on exact wording, capitals included. "Posting key failed" gives postFailed, but
    // "Posting key failed: timeout" ends differently and becomes other.
    std::string_view message = *error;
    // Prefix and suffix are tested apart, so "Posting failed" matches with a shared blank.
    if (message.starts_with("Posting ") && message.ends_with(" failed")) {
        return DiagErrorCode::postFailed;
    }
    // Only the beginning is tested here, so a reason may follow; this differs from the posting
    // case, where nothing may follow.
    if (message.starts_with("Release failed")) return DiagErrorCode::releaseFailed;
    return DiagErrorCode::other;
}

void to_json(nlohmann::json& json, DiagErrorCode code) {
    json = std::string(text(code));
}
void to_json(nlohmann::ordered_json& json, DiagErrorCode code) {
    json = std::string(text(code));
}
// An unknown text throws and does not turn into other; only the text "other" itself reads as that
// code.
void from_json(const nlohmann::json& json, DiagErrorCode& code) {
    code = readChoice(json, allDiagErrorCodes, "error code");
}
void from_json(const nlohmann::ordered_json& json, DiagErrorCode& code) {
    code = readChoice(json, allDiagErrorCodes, "error code");
}

// A value outside the four levels is written as "nominal", so it reads back as a valid level.
std::string_view text(ThermalLevel level) {
    switch (level) {
    case ThermalLevel::nominal: return "nominal";
    case ThermalLevel::fair: return "fair";
    case ThermalLevel::serious: return "serious";
    case ThermalLevel::critical: return "critical";
    }
    return "nominal";
}

// Gives none for an unknown text, where the from_json overloads below throw for the same input.
std::optional<ThermalLevel> thermalLevelFromText(std::string_view wanted) {
    return fromText(allThermalLevels, wanted);
}

void to_json(nlohmann::json& json, ThermalLevel level) {
    json = std::string(text(level));
}
void to_json(nlohmann::ordered_json& json, ThermalLevel level) {
    json = std::string(text(level));
}
void from_json(const nlohmann::json& json, ThermalLevel& level) {
    level = readChoice(json, allThermalLevels, "thermal level");
}
void from_json(const nlohmann::ordered_json& json, ThermalLevel& level) {
    level = readChoice(json, allThermalLevels, "thermal level");
}

}  // namespace vellox::diagnostics
