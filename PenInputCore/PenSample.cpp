/*
 * Builds pen samples whose numbers are checked once, on construction, so code that reads them need
 * not check again. Bad values throw with the field's name, except that a finite tilt beyond the
 * range is clamped.
 */
#include "PenInputCore/PenSample.h"

#include "TabletProtocol/ProtocolValidationError.h"

#include <algorithm>
#include <cmath>

namespace vellox::probe {

using protocol::ProtocolValidationError;

namespace {

double finite(double value, const char* field) {
    if (!std::isfinite(value)) throw ProtocolValidationError::nonFiniteValue(field);
    return value;
}

double checkedPressure(double pressure) {
    finite(pressure, "pressure");
    if (pressure < 0 || pressure > 1) {
        throw ProtocolValidationError::valueOutsideUnitInterval("pressure");
    }
    return pressure;
}

}  // namespace

// finite runs before the clamp, since std::clamp would turn infinity into 1 and let NaN through.
Tilt::Tilt(double x, double y)
    : x_(std::clamp(finite(x, "tiltX"), -1.0, 1.0)), y_(std::clamp(finite(y, "tiltY"), -1.0, 1.0)) {
}

PenSample::PenSample(ScreenPoint location, TabletPoint tabletPoint, double pressure, Tilt tilt,
                     double rotationDegrees)
    : location_{finite(location.x, "location.x"), finite(location.y, "location.y")},
      tabletPoint_(tabletPoint), pressure_(checkedPressure(pressure)), tilt_(tilt),
      rotationDegrees_(finite(rotationDegrees, "rotation")) {}

// Goes through the constructor, so a pressure such as 1.2 throws here too.
PenSample PenSample::withPressure(double pressure) const {
    return PenSample(location_, tabletPoint_, pressure, tilt_, rotationDegrees_);
}

}  // namespace vellox::probe
