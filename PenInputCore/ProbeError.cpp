/*
 * Creates the pen core's errors, one factory for each kind. A factory stores the payload for
 * callers to inspect and builds the message at once, so what() can hand out a pointer without
 * allocating or throwing.
 */
#include "PenInputCore/ProbeError.h"

#include <utility>

namespace vellox::probe {

ProbeError ProbeError::invalidTransition(PenPhase from, ProbeAction action) {
    ProbeError error(Kind::invalidTransition);
    error.from_ = from;
    error.action_ = action;
    // The action comes first, then the phase it was tried in.
    error.description_ = "invalid pen transition: " + std::string(rawValue(action)) + " while " +
                         std::string(rawValue(from));
    return error;
}

ProbeError ProbeError::outOfRange(std::string text) {
    ProbeError error(Kind::outOfRange);
    error.text_ = std::move(text);
    // Copies from text_, because the parameter has already been moved from.
    error.description_ = error.text_;
    return error;
}

ProbeError ProbeError::tooManyEvents(int64_t count) {
    ProbeError error(Kind::tooManyEvents);
    error.count_ = count;
    error.description_ = "plan needs " + std::to_string(count) + " events; the limit is " +
                         std::to_string(eventLimit);
    return error;
}

ProbeError ProbeError::usage(std::string text) {
    ProbeError error(Kind::usage);
    error.text_ = std::move(text);
    error.description_ = error.text_;
    return error;
}

// Compares the kind and then only that kind's payload; the message is derived from these and needs
// no comparison of its own.
bool ProbeError::operator==(const ProbeError& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
    case Kind::invalidTransition: return from_ == other.from_ && action_ == other.action_;
    case Kind::tooManyEvents: return count_ == other.count_;
    case Kind::outOfRange:
    case Kind::usage: return text_ == other.text_;
    }
    return false;
}

}  // namespace vellox::probe
