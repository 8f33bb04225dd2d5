#pragma once

#include "PenInputCore/ProbeEventEncoder.h"
#include "PenInputLinux/DesktopEventSink.h"
#include "PenInputLinux/EventBackend.h"
#include "TabletMapping/MacDisplay.h"

#include <memory>
#include <span>
#include <string>

namespace vellox::probe {

// The sink the receiver posts through, and what the user should know about it.
struct EventSinkChoice {
    EventBackend backend = EventBackend::uinput;
    std::unique_ptr<DesktopEventSink> sink;
    std::string note;
};

// uinput when its file can be opened for writing (a real tablet with pressure and tilt), else
// XTest when an X server answers (a mouse: no pressure or tilt, and the note says so). Throws
// NoEventBackend, whose text says what to do, when neither can post, and std::system_error when
// uinput opens but its devices cannot be created.
EventSinkChoice chooseEventSink(ProbeEventEncoder encoder,
                                std::span<const mapping::MacDisplay> displays,
                                const EventBackendPlaces& places = {});

}  // namespace vellox::probe
