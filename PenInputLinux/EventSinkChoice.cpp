#include "PenInputLinux/EventSinkChoice.h"

#include "PenInputLinux/SystemInputState.h"
#include "PenInputLinux/UinputEventSink.h"
#include "PenInputLinux/XtestEventSink.h"

namespace vellox::probe {

EventSinkChoice chooseEventSink(ProbeEventEncoder encoder,
                                std::span<const mapping::MacDisplay> displays,
                                const EventBackendPlaces& places) {
    EventSinkChoice choice;
    choice.backend = chooseEventBackend(places);
    if (choice.backend == EventBackend::uinput) {
        choice.sink = UinputEventSink::open(encoder, displays, places.uinputPath,
                                            SystemInputState::open(places.xDisplay));
        choice.note = "Posting through uinput: a virtual pen tablet with pressure and tilt.";
        return choice;
    }
    choice.sink = XtestEventSink::open(encoder, places.xDisplay);
    if (!choice.sink) throw NoEventBackend(places.uinputPath);
    choice.sink->displaysChanged(displays);
    choice.note = "Posting through XTest: pen pressure and tilt are not carried, so drawing "
                  "programs see a mouse. For a real tablet give your user write access to " +
                  places.uinputPath + ".";
    return choice;
}

} // namespace vellox::probe
