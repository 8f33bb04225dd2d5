#pragma once

#include "PenInputCore/PenPhase.h"

#include <cstdint>
#include <exception>
#include <string>

namespace vellox::probe {

// The error of the pen input core. Field-level checks of numbers throw
// protocol::ProtocolValidationError instead.
class ProbeError : public std::exception {
public:
    enum class Kind : uint8_t {
        invalidTransition,  // an action the pen state machine does not allow in a phase
        outOfRange,         // a value outside what the caller may ask for
        tooManyEvents,      // a test plan longer than the limit
        usage,              // a command line that cannot be run
    };

    // The most events a test plan may hold.
    static constexpr int64_t eventLimit = 10000;

    static ProbeError invalidTransition(PenPhase from, ProbeAction action);
    static ProbeError outOfRange(std::string text);
    static ProbeError tooManyEvents(int64_t count);
    static ProbeError usage(std::string text);

    Kind kind() const { return kind_; }
    // Payloads; each is meaningful only for its own kind.
    PenPhase from() const { return from_; }
    ProbeAction action() const { return action_; }
    int64_t count() const { return count_; }
    const std::string& text() const { return text_; }

    // "invalid pen transition: drag while hovering", the out-of-range or usage text itself, or
    // "plan needs 12000 events; the limit is 10000".
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const ProbeError& other) const;

private:
    explicit ProbeError(Kind kind) : kind_(kind) {}

    Kind kind_;
    PenPhase from_ = PenPhase::outOfProximity;
    ProbeAction action_ = ProbeAction::proximityEnter;
    int64_t count_ = 0;
    std::string text_;
    std::string description_;
};

}  // namespace vellox::probe
