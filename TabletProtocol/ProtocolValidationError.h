#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace vellox::protocol {

// The error of value models that check numbers field by field. Carries the field's name so the
// caller can say which number was wrong.
class ProtocolValidationError : public std::exception {
public:
    enum class Kind : uint8_t {
        nonFiniteValue,            // NaN or infinite
        valueOutsideUnitInterval,  // must lie in 0...1 and does not
        strokeRequired,            // a contact sample without a stroke
        strokeForbidden,           // a hover or cancelled sample with a stroke
    };

    static ProtocolValidationError nonFiniteValue(std::string field);
    static ProtocolValidationError valueOutsideUnitInterval(std::string field);
    static ProtocolValidationError strokeRequired();
    static ProtocolValidationError strokeForbidden();

    Kind kind() const { return kind_; }
    // The field's name; empty for the stroke cases.
    const std::string& field() const { return field_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const ProtocolValidationError& other) const {
        return kind_ == other.kind_ && field_ == other.field_;
    }

private:
    ProtocolValidationError(Kind kind, std::string field);

    Kind kind_;
    std::string field_;
    std::string description_;
};

}  // namespace vellox::protocol
