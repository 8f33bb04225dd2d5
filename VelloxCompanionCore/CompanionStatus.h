#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::companion {

// The pen tablet's state in one block for the menu panel and the settings window: a headline
// with its tone, a device line, a detail line and the pressure preset in use.
struct CompanionStatus {
    enum class Tone : uint8_t { live, waiting, paused, attention };
    // The small status lamp the views draw beside rows and titles.
    enum class Signal : uint8_t { on, waiting, paused, failed };

    std::string headline;
    Tone tone = Tone::waiting;
    std::string device;
    std::string detail;
    std::string pressure = "\u2014";  // the controlling iPad's pressure preset
    std::optional<Tone> deviceTone;   // the device line's own colour, when it differs

    Tone deviceRowTone() const { return deviceTone.value_or(tone); }

    // "1×", "1.5×", "0.25×": two decimals at most, trailing zeros dropped.
    static std::string gainText(double gain);
    // Where a mouse gain sits on the slider from 0.25 to 3, 0...1.
    static double gainFraction(double gain);
    // The device and detail lines while a click or keys are stuck down.
    static std::string stuckDeviceLine(bool buttonHeld, std::string_view keys);
    static std::string releaseHint(bool buttonHeld, std::string_view keys);

    bool operator==(const CompanionStatus&) const = default;
};

}  // namespace vellox::companion
