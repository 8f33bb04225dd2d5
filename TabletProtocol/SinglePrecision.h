#pragma once

namespace vellox::protocol {

// The value a double takes after a trip through a 32-bit float on the wire. The store through a
// volatile float keeps the rounding at every optimisation level: GCC 12's SLP vectoriser drops a
// plain double -> float -> double conversion when two such values fill a two-double struct.
inline double roundToSingle(double value) {
    volatile float single = static_cast<float>(value);
    return single;
}

}  // namespace vellox::protocol
