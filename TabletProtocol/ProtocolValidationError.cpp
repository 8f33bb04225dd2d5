/*
 * Builds the errors for failed number and stroke checks, composing the message at construction so
 * that what() only hands out a stored string.
 */
#include "TabletProtocol/ProtocolValidationError.h"

#include <utility>

namespace vellox::protocol {

ProtocolValidationError::ProtocolValidationError(Kind kind, std::string field)
    : kind_(kind), field_(std::move(field)) {
    // The text is built from field_, since the parameter field has already been moved from.
    switch (kind_) {
    case Kind::nonFiniteValue: description_ = field_ + " is not a finite number"; break;
    case Kind::valueOutsideUnitInterval: description_ = field_ + " is outside 0...1"; break;
    case Kind::strokeRequired: description_ = "a contact sample needs a stroke"; break;
    case Kind::strokeForbidden:
        description_ = "a hover or cancelled sample cannot carry a stroke";
        break;
    }
}

// Callers build errors through these factories, as the constructor is private; the field name is
// moved along, not copied.
ProtocolValidationError ProtocolValidationError::nonFiniteValue(std::string field) {
    return {Kind::nonFiniteValue, std::move(field)};
}

ProtocolValidationError ProtocolValidationError::valueOutsideUnitInterval(std::string field) {
    return {Kind::valueOutsideUnitInterval, std::move(field)};
}

ProtocolValidationError ProtocolValidationError::strokeRequired() {
    return {Kind::strokeRequired, {}};
}

ProtocolValidationError ProtocolValidationError::strokeForbidden() {
    return {Kind::strokeForbidden, {}};
}

}  // namespace vellox::protocol
