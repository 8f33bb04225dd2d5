#pragma once

#include "PenInputCore/TabletEventSink.h"
#include "PenInputLinux/EventBackend.h"
#include "TabletMapping/MacDisplay.h"

#include <span>

namespace vellox::probe {

// A sink that posts to the desktop through one backend. Besides posting it needs to know the
// display layout, which the receiver passes at start and whenever the displays change.
class DesktopEventSink : public TabletEventSink {
public:
    virtual EventBackend backend() const = 0;
    virtual void displaysChanged(std::span<const mapping::MacDisplay> displays) = 0;
};

}  // namespace vellox::probe
