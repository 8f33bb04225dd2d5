/*
 * Builds the two errors of the event layer and makes the checks an encoded event must pass before
 * creation. checkCreatable throws at the first check that fails and changes nothing. keyCodeOf
 * reads the key code without checking it again, so it relies on checkCreatable having run first.
 */
#include "PenInputCore/CoreGraphicsAdapterError.h"

namespace vellox::probe {

CoreGraphicsAdapterError CoreGraphicsAdapterError::eventCreationFailed(EncodedEventKind event) {
    return CoreGraphicsAdapterError(Kind::eventCreationFailed, event,
                                    "could not create the " + std::string(rawValue(event)) +
                                        " event");
}

CoreGraphicsAdapterError CoreGraphicsAdapterError::displayUnavailable() {
    // mouseMoved only fills the event slot; operator== skips event_ for this kind, so the filler
    // never affects a comparison.
    return CoreGraphicsAdapterError(Kind::displayUnavailable, EncodedEventKind::mouseMoved,
                                    "no display is available");
}

namespace {

bool isKeyboardKind(EncodedEventKind kind) {
    return kind == EncodedEventKind::keyDown || kind == EncodedEventKind::keyUp ||
           kind == EncodedEventKind::flagsChanged;
}

}  // namespace

void checkCreatable(const EncodedEvent& event) {
    auto fail = [&] { throw CoreGraphicsAdapterError::eventCreationFailed(event.kind); };
    if (isKeyboardKind(event.kind)) {
        // A negative code is refused as well as a large one: it names no key either.
        auto code = event.integerValue(ProbeField::keyboardEventKeycode);
        // A keycode field that holds a double counts as absent, because integerValue reads
        // integers only. Without the upper limit, keyCodeOf would narrow 65536 to key code 0.
        if (!code || *code < 0 || *code >= 65536) fail();
    }
    if (event.kind == EncodedEventKind::scrollWheel && !event.wheel) fail();
    if (event.unicode && (event.unicode->empty() || event.unicode->size() > maxUnicodeUnits)) {
        fail();
    }
}

uint16_t keyCodeOf(const EncodedEvent& event) {
    return static_cast<uint16_t>(event.integerValue(ProbeField::keyboardEventKeycode).value_or(0));
}

}  // namespace vellox::probe
