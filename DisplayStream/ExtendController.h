#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "DisplayCore/DisplayHostCore.h"
#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/DisplayStopReason.h"
#include "DisplayCore/ExtendLifecycle.h"
#include "DisplayCore/PixelSize.h"
#include "DisplayCore/VirtualDisplayShim.h"
#include "DisplayStream/VirtualDisplayManager.h"
#include "Platform/SerialQueue.h"

namespace vellox::display {

// Prepares the virtual display of the Extend source: sizes it for the iPad, has the manager make
// or reuse it, waits until the display server shows it and brings it into the wanted mode, and
// removes it when the last Extend session ends or the program quits.
//
// Lives on the main queue: every call comes from there, and waitUntilActive checks and answers
// there. While a wait runs, other work of the queue (settle, shutdown) may run between its checks.
class ExtendController {
public:
    static constexpr uint64_t appearTimeoutNanos = 1'500'000'000;
    static constexpr uint64_t appearStepNanos = 50'000'000;
    static constexpr uint64_t modeTimeoutNanos = 3'000'000'000;
    // The longest a display the server is still making is waited for: beyond the server's own
    // bound on the desktop's dialog, so that a server that never ends its making ends the wait.
    static constexpr uint64_t makingTimeoutNanos = 70'000'000'000;

    struct Ready {
        uint32_t displayID = 0;
        bool operator==(const Ready&) const = default;
    };
    struct End {
        DisplayStopReason reason;
        bool operator==(const End&) const = default;
    };
    struct NotExtend {
        bool operator==(const NotExtend&) const = default;
    };
    // ready with the display, end with why the request ends, or notExtend for another source.
    using Preparation = std::variant<Ready, End, NotExtend>;

    // `isActive` tells whether a display is among the active ones; `modes` may be null, which
    // skips the mode step. `queue` is the main queue the waits run on.
    ExtendController(VirtualDisplayManager& manager, std::function<bool(uint32_t)> isActive,
                     VirtualDisplayModes* modes, platform::SerialQueue& queue);
    ~ExtendController();
    ExtendController(const ExtendController&) = delete;
    ExtendController& operator=(const ExtendController&) = delete;

    // Synchronous: makes or reuses the virtual display for a request of the Extend source.
    Preparation prepare(const DisplaySource& source, PixelSize iPadPixels, bool hiDPI);

    // Checks every 50 ms, for at most 1.5 s, that the display is active, then brings it into its
    // mode for at most 3 s; `done` runs on the queue with true once it came online (whether or not
    // the mode was reached, see modeInForce), false when it did not come online in time. A display
    // the server is still making (behind the desktop's dialog) is waited for first, as long as
    // the server's own bound lets its making take (at most makingTimeoutNanos, then false), and
    // the 1.5 s count from then; one whose making failed answers false at once. Nothing runs once
    // the controller is gone.
    void waitUntilActive(uint32_t displayID, std::function<void(bool)> done);

    // Removes the virtual display when the host's effects end the Extend session and start none.
    void settle(bool endsExtend);
    template <typename Endpoint, typename Hash>
    void settle(const typename DisplayHostCore<Endpoint, Hash>::Effects& effects) {
        settle(ExtendLifecycle::endsExtend<Endpoint, Hash>(effects));
    }
    // Removes the virtual display; at quit.
    void shutdown();

    // Whether the last display waited for reached its wanted mode.
    bool modeInForce() const { return modeInForce_; }

private:
    struct Wait;
    void checkActive(std::shared_ptr<Wait> wait);
    void checkLater(std::shared_ptr<Wait> wait,
                    void (ExtendController::*check)(std::shared_ptr<Wait>));
    void checkMode(std::shared_ptr<Wait> wait);
    void finish(const std::shared_ptr<Wait>& wait, bool active);

    VirtualDisplayManager& manager;
    std::function<bool(uint32_t)> isActive;
    VirtualDisplayModes* modes;
    platform::SerialQueue& queue;
    bool modeInForce_ = true;
    std::shared_ptr<bool> alive;
};

}  // namespace vellox::display
