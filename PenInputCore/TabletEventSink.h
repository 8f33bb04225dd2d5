#pragma once

#include "PenInputCore/PenSample.h"
#include "PenInputCore/ScrollWheelInput.h"
#include "PenInputCore/SyntheticInput.h"
#include "PenInputCore/TypingStroke.h"
#include "TabletProtocol/KeyModifiers.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vellox::probe {

// What a post did: the sink posted what it was given, or had nothing to post for it and raised
// no error. Callers count only `posted`.
enum class SinkResult : uint8_t { posted, skipped };

// One release event whose post threw, with the error's text.
struct ReleaseFailure {
    ProbeAction action;
    std::string reason;

    bool operator==(const ReleaseFailure&) const = default;
};

// The pen input core's only way to the desktop's input system: it posts pen events, synthetic
// keys and clicks, typed strokes and scroll steps, and reads back the pointer and the modifiers
// the user holds. Used from the receiver queue only. Every post throws when it fails; nothing of
// a failed post reaches the desktop.
class TabletEventSink {
public:
    virtual ~TabletEventSink() = default;

    virtual SinkResult post(const ProbeEvent& event) = 0;
    // Global display points; nothing when the pointer cannot be read.
    virtual std::optional<ScreenPoint> pointerLocation() = 0;
    // Whether the desktop's pointer can be read at all (a desktop that tells where it is). Where
    // it never can, a mouse-mode stroke starts where the pen last left the pointer; where it can,
    // one whose pointer cannot be read now waits for a reading.
    virtual bool readsPointer() const { return false; }
    virtual SinkResult post(const SyntheticInput& synthetic) = 0;
    // The modifier keys the system holds, whoever pressed them; nothing when they cannot be read
    // now (a desktop that does not answer in time). Unread modifiers are never taken as none.
    virtual std::optional<protocol::KeyModifiers> heldModifiers() = 0;
    virtual SinkResult type(const TypingStroke& stroke) = 0;
    virtual SinkResult scroll(const ScrollWheelInput& input) = 0;

    // A sink that posts on a thread of its own may answer before the desktop took a post. It
    // says `posted` of a typed stroke only once the stroke was typed; one still on its way is in
    // flight, and the typer hands it no more strokes until it is typed or has failed (the next
    // stroke then fails, and the text is abandoned as a whole). A sink that posts before it
    // answers has none in flight.
    virtual bool typingInFlight() { return false; }
    // The text whose strokes were handed over last has ended (the typer hands none of the next
    // text while one of them is in flight): a stroke of it still on its way that fails fails no
    // later text; the sink says it.
    virtual void textEnded() {}
    // What its answers were off by, for counts of what was posted: posts made less posts answered
    // `posted` (left out after all, when the desktop stood still), so far. Any thread.
    virtual int64_t postedCorrection() const { return 0; }
};

}  // namespace vellox::probe
