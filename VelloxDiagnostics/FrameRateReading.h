#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace vellox::diagnostics {

// The Display-mode frame rates of the latest second that had a stream. Each figure may be
// missing; the normalising constructor drops figures that cannot be true.
struct FrameRateReading {
    std::optional<double> captureFps;
    std::optional<int64_t> captureTarget;
    std::optional<int64_t> displayHz;
    std::optional<double> presentFps;

    FrameRateReading() = default;
    // Rates are kept when finite and not negative, limited to 1,000,000 and rounded to a tenth;
    // the target and the refresh rate when within 1...1000.
    FrameRateReading(std::optional<double> captureFps, std::optional<int64_t> captureTarget,
                     std::optional<int64_t> displayHz, std::optional<double> presentFps);

    bool isEmpty() const { return !captureFps && !captureTarget && !displayHz && !presentFps; }

    bool operator==(const FrameRateReading&) const = default;
};

// One object with "captureFps", "captureTarget", "displayHz", "presentFps", missing figures left
// out ("{}" when empty). Reading takes any subset as it stands and throws a nlohmann::json
// exception on a value of the wrong type.
void to_json(nlohmann::json& json, const FrameRateReading& reading);
void to_json(nlohmann::ordered_json& json, const FrameRateReading& reading);
void from_json(const nlohmann::json& json, FrameRateReading& reading);
void from_json(const nlohmann::ordered_json& json, FrameRateReading& reading);

}  // namespace vellox::diagnostics
