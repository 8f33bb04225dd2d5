#pragma once

#include "PenInputCore/EncodedEvent.h"

#include <cstdint>
#include <exception>
#include <string>

namespace vellox::probe {

// The event layer's own failures: an encoded event that the backend cannot build (nothing of it
// is posted), or no display to map onto. Keeps the name the rest of the system knows it by.
class CoreGraphicsAdapterError : public std::exception {
public:
    enum class Kind : uint8_t { eventCreationFailed, displayUnavailable };

    static CoreGraphicsAdapterError eventCreationFailed(EncodedEventKind event);
    static CoreGraphicsAdapterError displayUnavailable();

    Kind kind() const { return kind_; }
    // Meaningful for eventCreationFailed only.
    EncodedEventKind event() const { return event_; }

    // "could not create the keyDown event", "no display is available".
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const CoreGraphicsAdapterError& other) const {
        return kind_ == other.kind_ &&
               (kind_ == Kind::displayUnavailable || event_ == other.event_);
    }

private:
    CoreGraphicsAdapterError(Kind kind, EncodedEventKind event, std::string description)
        : kind_(kind), event_(event), description_(std::move(description)) {}

    Kind kind_;
    EncodedEventKind event_;
    std::string description_;
};

// The checks every backend makes before it builds anything from an encoded event, in the order
// event creation meets them: a key event's key code must be present and fit 16 bits, a scroll
// must carry its wheel deltas, and Unicode text must hold 1 to 20 UTF-16 units. Throws
// eventCreationFailed with the event's kind.
void checkCreatable(const EncodedEvent& event);

// The key code of a key or flags-changed event that passed checkCreatable.
uint16_t keyCodeOf(const EncodedEvent& event);

// Text longer than this does not fit one keyboard event.
inline constexpr std::size_t maxUnicodeUnits = 20;

}  // namespace vellox::probe
