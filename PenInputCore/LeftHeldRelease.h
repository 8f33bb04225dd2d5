#pragma once

#include "PenInputCore/ScreenPoint.h"
#include "PenInputCore/TabletEventSink.h"

#include <optional>

namespace vellox::probe {

// After a receiver that ended without its shutdown (killed mid-stroke, crashed): posts, through
// this run's sink, the release of everything that receiver may have left pressed: the primary
// button (a pen still touching) and the pen's proximity, the secondary button, then every
// modifier. A desktop keeps what an XTest client pressed after the client is gone; a uinput
// device's keys went with its device, and the releases only confirm what a new device already
// holds: nothing. The buttons are released where the pointer is, and only when it can be read
// (nothing moves anywhere else). Never throws; returns how many releases were posted.
int releaseLeftHeld(TabletEventSink& sink, std::optional<ScreenPoint> pointer);

}  // namespace vellox::probe
