/*
 * Forwards the calls to the wrapped sink and keeps the error text of a typing stroke that threw,
 * still letting the exception reach the caller, until takeTypingFailure collects it.
 */
#include "VelloxReceiver/TypingFailureWitness.h"

#include <exception>
#include <utility>

namespace vellox::receiver {

probe::SinkResult TypingFailureWitness::post(const probe::ProbeEvent& event) {
    return sink_->post(event);
}

std::optional<probe::ScreenPoint> TypingFailureWitness::pointerLocation() {
    return sink_->pointerLocation();
}

probe::SinkResult TypingFailureWitness::post(const probe::SyntheticInput& synthetic) {
    return sink_->post(synthetic);
}

std::optional<protocol::KeyModifiers> TypingFailureWitness::heldModifiers() {
    return sink_->heldModifiers();
}

probe::SinkResult TypingFailureWitness::type(const probe::TypingStroke& stroke) {
    try {
        return sink_->type(stroke);
    } catch (const std::exception& error) {
        typingFailure_ = error.what();
        // An error with an empty text counts as having none.
        if (typingFailure_->empty()) typingFailure_.reset();
        throw;
    } catch (...) {
        // Without this, an earlier stroke's text would pass for this one's.
        typingFailure_.reset();
        throw;
    }
}

probe::SinkResult TypingFailureWitness::scroll(const probe::ScrollWheelInput& input) {
    return sink_->scroll(input);
}

std::optional<std::string> TypingFailureWitness::takeTypingFailure() {
    // Moving out of an optional leaves it engaged; the exchange empties it.
    return std::exchange(typingFailure_, std::nullopt);
}

}  // namespace vellox::receiver
