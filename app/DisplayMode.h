#pragma once

#include "Platform/DefaultsStore.h"
#include "Platform/SerialQueue.h"
#include "VelloxCompanion/CompanionLog.h"
#include "VelloxCompanion/DisplayController.h"

#include <memory>

namespace vellox::app {

// Display mode on this X11 desktop: the controller on the main queue over the RandR monitors
// and EWMH windows of $DISPLAY, the RandR virtual display for Extend (its ledger in the app's
// settings), X11 capture, streamers on `streamerQueue` and the Wi-Fi video streams on
// `videoStreamQueue`. Its lines go to the log under "display". Every argument outlives it.
// Made before the model starts, so that a virtual display an unclean exit left behind is removed
// first.
std::unique_ptr<companion::DisplayController>
makeDisplayMode(platform::SerialQueue& main, platform::SerialQueue& streamerQueue,
                platform::SerialQueue& videoStreamQueue, platform::DefaultsStore& defaults,
                std::shared_ptr<companion::CompanionLog> log);

}  // namespace vellox::app
