/*
 * Builds a point by passing each coordinate through one check that returns the value or throws an
 * error naming the coordinate.
 */
#include "TabletProtocol/NormalizedPoint.h"

#include "TabletProtocol/ProtocolValidationError.h"

#include <cmath>

namespace vellox::protocol {

namespace {

double checkedUnit(double value, const char* field) {
    // NaN would slip through both comparisons below, so this test must come first.
    if (!std::isfinite(value)) throw ProtocolValidationError::nonFiniteValue(field);
    if (value < 0 || value > 1) throw ProtocolValidationError::valueOutsideUnitInterval(field);
    return value;
}

}  // namespace

NormalizedPoint::NormalizedPoint(double x, double y)
    : x_(checkedUnit(x, "x")), y_(checkedUnit(y, "y")) {}

}  // namespace vellox::protocol
