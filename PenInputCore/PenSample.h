#pragma once

#include "PenInputCore/PenPhase.h"
#include "PenInputCore/ScreenPoint.h"
#include "PenInputCore/TabletSpace.h"

namespace vellox::probe {

// The pen's tilt, each axis within -1 ... 1.
class Tilt {
public:
    Tilt() = default;  // upright
    // Throws protocol::ProtocolValidationError ("tiltX", "tiltY") for a non-finite value;
    // finite values are held within -1 ... 1.
    Tilt(double x, double y);

    double x() const { return x_; }
    double y() const { return y_; }

    bool operator==(const Tilt&) const = default;

private:
    double x_ = 0;
    double y_ = 0;
};

// One checked pen sample: where it lands on screen and on the tablet, with pressure, tilt and
// barrel rotation.
class PenSample {
public:
    // Throws protocol::ProtocolValidationError, checking in this order: location.x, location.y
    // and pressure finite; pressure within 0...1; rotation finite.
    PenSample(ScreenPoint location, TabletPoint tabletPoint, double pressure, Tilt tilt,
              double rotationDegrees);

    ScreenPoint location() const { return location_; }
    TabletPoint tabletPoint() const { return tabletPoint_; }
    double pressure() const { return pressure_; }
    Tilt tilt() const { return tilt_; }
    double rotationDegrees() const { return rotationDegrees_; }

    // The same sample with another pressure (checked as in the constructor); releases post the
    // last sample with pressure 0.
    PenSample withPressure(double pressure) const;

    bool operator==(const PenSample&) const = default;

private:
    ScreenPoint location_;
    TabletPoint tabletPoint_;
    double pressure_;
    Tilt tilt_;
    double rotationDegrees_;
};

// One pen event to post.
struct ProbeEvent {
    ProbeAction action;
    PenSample sample;
    PenPointer pointer;

    ProbeEvent(ProbeAction action, PenSample sample, PenPointer pointer)
        : action(action), sample(sample), pointer(pointer) {}

    bool operator==(const ProbeEvent&) const = default;
};

}  // namespace vellox::probe
