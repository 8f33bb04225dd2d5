#pragma once

namespace vellox::probe {

// The pressure profile of a test stroke: rises from 0 to 1 and back over the stroke.
namespace PressureRamp {

// sin(progress x pi) for 0 < progress < 1, held within 0...1; 0 elsewhere. Throws
// protocol::ProtocolValidationError ("progress") for a non-finite progress.
double pressure(double progress);

}  // namespace PressureRamp

}  // namespace vellox::probe
