/*
 * Normalises the frame rates handed to the constructor and converts a reading to and from JSON.
 * One template pair serves both JSON types, so the sorted and the insertion-ordered form carry the
 * same keys. Parsing assigns the fields directly and does not pass through rate or hertz, so the
 * limits hold for constructed readings, not for parsed ones.
 */
#include "VelloxDiagnostics/FrameRateReading.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "VelloxDiagnostics/DiagJson.h"
#include "VelloxDiagnostics/Rounding.h"

namespace vellox::diagnostics {

namespace {

// The finite test has to precede rounding: positive infinity would otherwise be capped at
// 1,000,000 and pass for a real rate. 59.96 is kept as 60.0.
std::optional<double> rate(std::optional<double> value) {
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    return roundedToTenth(*value);
}

// Out-of-range values become absent rather than being pulled to the nearest limit: 1000 stays, 0
// and 1001 are dropped.
std::optional<int64_t> hertz(std::optional<int64_t> value) {
    if (!value || *value < 1 || *value > 1000) return std::nullopt;
    return value;
}

template <typename Json> void writeReading(Json& json, const FrameRateReading& reading) {
    json = Json::object();
    if (reading.captureFps) json["captureFps"] = *reading.captureFps;
    if (reading.captureTarget) json["captureTarget"] = *reading.captureTarget;
    if (reading.displayHz) json["displayHz"] = *reading.displayHz;
    if (reading.presentFps) json["presentFps"] = *reading.presentFps;
}

template <typename Json> void readReading(const Json& json, FrameRateReading& reading) {
    // Filled separately and assigned last, so a value of the wrong type throws before the caller's
    // reading has changed.
    FrameRateReading read;
    if (auto value = jsonio::optional(json, "captureFps"))
        read.captureFps = jsonio::doubleValue(*value);
    if (auto value = jsonio::optional(json, "captureTarget")) {
        read.captureTarget = jsonio::signedValue(*value);
    }
    if (auto value = jsonio::optional(json, "displayHz"))
        read.displayHz = jsonio::signedValue(*value);
    if (auto value = jsonio::optional(json, "presentFps"))
        read.presentFps = jsonio::doubleValue(*value);
    reading = read;
}

}  // namespace

FrameRateReading::FrameRateReading(std::optional<double> captureFps,
                                   std::optional<int64_t> captureTarget,
                                   std::optional<int64_t> displayHz,
                                   std::optional<double> presentFps)
    : captureFps(rate(captureFps)), captureTarget(hertz(captureTarget)),
      displayHz(hertz(displayHz)), presentFps(rate(presentFps)) {}

void to_json(nlohmann::json& json, const FrameRateReading& reading) {
    writeReading(json, reading);
}
void to_json(nlohmann::ordered_json& json, const FrameRateReading& reading) {
    writeReading(json, reading);
}
void from_json(const nlohmann::json& json, FrameRateReading& reading) {
    readReading(json, reading);
}
void from_json(const nlohmann::ordered_json& json, FrameRateReading& reading) {
    readReading(json, reading);
}

}  // namespace vellox::diagnostics
