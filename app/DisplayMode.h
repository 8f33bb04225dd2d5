#pragma once

#include "Platform/DefaultsStore.h"
#include "Platform/SerialQueue.h"
#include "VelloxCompanion/CompanionLog.h"
#include "VelloxCompanion/DisplayController.h"
#include "app/CompanionWindows.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace vellox::app {

// Display mode on this desktop: on X11 the controller on the main queue over the RandR monitors
// and EWMH windows of $DISPLAY, the RandR virtual display for Extend (its ledger in the app's
// settings) and X11 capture; on Wayland the desktop's screen-cast portal chooses, allows and
// captures (through PipeWire), and Extend is the portal's virtual screen where it offers one.
// Streamers run on `streamerQueue`, make their encoders on `encoderQueues` and the Wi-Fi video
// streams run on `videoStreamQueue`; the windows on screen are read for the receiver's check of a
// shown window on `windowQueue`. Its lines go to the log under "display". Every argument
// outlives it. Made before the model starts, so that a virtual display an unclean exit left behind
// is removed first.
std::unique_ptr<companion::DisplayController>
makeDisplayMode(platform::SerialQueue& main, platform::SerialQueue& streamerQueue,
                platform::SerialQueue& videoStreamQueue, platform::SerialQueue& windowQueue,
                display::EncoderQueues encoderQueues, platform::DefaultsStore& defaults,
                std::shared_ptr<companion::CompanionLog> log);

// The controller takes one observer; this hands each of its calls to every follower (the panel's
// Display row, the Screen Recording how-to). Followers and stops may come and go at any time,
// also from inside a call, and a stop run after the controller or this is gone does nothing.
// Main thread only.
class DisplayFollowers {
public:
    // Becomes `controller`'s observer.
    explicit DisplayFollowers(companion::DisplayController& controller);

    // Calls `changed` after every change the controller publishes, until the returned stop runs.
    std::function<void()> follow(std::function<void()> changed);
    // No follower is called from now on: for an end of the program in which the windows that
    // follow may no longer be laid out or drawn.
    void silence() { list_->silent = true; }

private:
    struct List {
        uint64_t next = 0;
        std::map<uint64_t, std::function<void()>> followers;
        bool silent = false;
    };
    std::shared_ptr<List> list_ = std::make_shared<List>();
};

// The panel's Display row over the controller: its panel state, Screen Recording, Stop and Resume,
// refreshed whenever the controller publishes. Both arguments outlive the row.
DisplayRowHooks displayRow(companion::DisplayController& controller, DisplayFollowers& followers);

// The Screen Recording how-to over the controller's guide, in the glass style of the model's
// preferences. Every argument outlives the binding.
companion::HowToBinding screenRecordingHowTo(companion::DisplayController& controller,
                                             DisplayFollowers& followers,
                                             companion::CompanionModel& model);

}  // namespace vellox::app
