#pragma once

#include <optional>
#include <string>

namespace vellox::companion {

// The four figures the pen test pad shows for one tablet sample: pressure, how far the pen is
// tilted, which way it leans, and its roll.
struct PenReadout {
    double pressure = 0;              // 0...1
    double tilt = 0;                  // 0 upright ... 1 fully tilted
    std::optional<double> direction;  // degrees in [0, 360); absent for a pen nearly upright
    double roll = 0;                  // degrees in [0, 360)

    // Tilt components run -1...1 on each axis; nothing when any input is not finite.
    static std::optional<PenReadout> make(double pressure, double tiltX, double tiltY,
                                          double rotationDegrees);

    std::string pressureText() const;   // "57%"
    std::string tiltText() const;       // "30%"
    std::string directionText() const;  // "90°", or an em dash without a direction
    std::string rollText() const;       // "330°"

    bool operator==(const PenReadout&) const = default;
};

}  // namespace vellox::companion
