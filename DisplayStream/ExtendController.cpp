/*
 * Turns a request for the Extend source into a virtual display, then polls on the queue until that
 * display can be used. prepare is synchronous and yields the display ID; waitUntilActive takes it
 * and runs checkActive until the display is active, then checkMode until the mode fits or its time
 * is up. One shared Wait carries the counters and the callback from check to check, and the answer
 * goes out through finish. The display may be removed between two checks, so checkActive asks the
 * manager afresh.
 */
#include "DisplayStream/ExtendController.h"

#include "DisplayCapture/PortalVirtualScreen.h"

#include <array>
#include <utility>

namespace vellox::display {

static_assert(PortalVirtualScreen::dialogWaitNanos + PortalVirtualScreen::formatWaitNanos <
                  ExtendController::makingTimeoutNanos,
              "the wait for a display under way outlasts the desktop's own bound on it");

struct ExtendController::Wait {
    uint32_t displayID = 0;
    std::function<void(bool)> done;
    // Counted apart from makingWaited, so time spent on the desktop's dialog does not use up the
    // display's time to appear.
    uint64_t waited = 0;
    uint64_t makingWaited = 0;
    // The mode step.
    VirtualDisplaySpec spec;
    uint64_t sleeps = 0;
    bool selected = false;
};

ExtendController::ExtendController(VirtualDisplayManager& manager,
                                   std::function<bool(uint32_t)> isActive,
                                   VirtualDisplayModes* modes, platform::SerialQueue& queue)
    : manager(manager), isActive(std::move(isActive)), modes(modes), queue(queue),
      alive(std::make_shared<bool>(true)) {}

ExtendController::~ExtendController() = default;

ExtendController::Preparation ExtendController::prepare(const DisplaySource& source,
                                                        PixelSize iPadPixels, bool hiDPI) {
    if (source.which() != DisplaySource::Case::virtualDisplay) return NotExtend{};
    const auto spec = ExtendLifecycle::virtualSize(iPadPixels, hiDPI);
    if (!spec) return End{DisplayStopReason::extendUnavailable};
    const auto result = manager.ensure(*spec);
    if (result.succeeded()) return Ready{result.displayID};
    // Any failure other than tooSoon ends the request as extendUnavailable.
    if (*result.failure == VirtualDisplayManager::Failure::tooSoon)
        return End{DisplayStopReason::displayChanged};
    return End{DisplayStopReason::extendUnavailable};
}

void ExtendController::waitUntilActive(uint32_t displayID, std::function<void(bool)> done) {
    auto wait = std::make_shared<Wait>();
    wait->displayID = displayID;
    wait->done = std::move(done);
    // The tasks capture a bare this. The weak token expires with the controller, so a task that
    // outlives it returns before it touches a member.
    std::weak_ptr<bool> living = alive;
    queue.post([this, living, wait] {
        if (living.expired()) return;
        checkActive(wait);
    });
}

void ExtendController::checkLater(std::shared_ptr<Wait> wait,
                                  void (ExtendController::*check)(std::shared_ptr<Wait>)) {
    std::weak_ptr<bool> living = alive;
    // Between checks the queued task keeps the Wait alive.
    queue.postAfter(appearStepNanos, [this, living, wait, check] {
        if (living.expired()) return;
        (this->*check)(wait);
    });
}

void ExtendController::checkActive(std::shared_ptr<Wait> wait) {
    if (!isActive(wait->displayID)) {
        switch (manager.shim().making(wait->displayID)) {
        case VirtualDisplayShim::Making::underWay:
            // The user has not answered yet; the server bounds that wait, and this bound stands
            // should it not.
            if (wait->makingWaited >= makingTimeoutNanos) {
                finish(wait, false);
                return;
            }
            wait->makingWaited += appearStepNanos;
            checkLater(std::move(wait), &ExtendController::checkActive);
            return;
        case VirtualDisplayShim::Making::gone: finish(wait, false); return;
        case VirtualDisplayShim::Making::made: break;
        }
        // With 50 ms steps, 1.5 s allows 30 further checks after the first; the next one that
        // still finds the display inactive answers false.
        if (wait->waited >= appearTimeoutNanos) {
            finish(wait, false);
            return;
        }
        wait->waited += appearStepNanos;
        checkLater(std::move(wait), &ExtendController::checkActive);
        return;
    }
    // Stays true when the mode step is skipped below, so a display without a mode to reach does
    // not count as having missed it.
    modeInForce_ = true;
    const auto& held = manager.current();
    // The manager may have dropped or replaced its display while this wait ran; its spec would
    // then belong to another display.
    if (modes == nullptr || !held || held->displayID != wait->displayID) {
        finish(wait, true);
        return;
    }
    wait->spec = held->spec;
    checkMode(wait);
}

void ExtendController::checkMode(std::shared_ptr<Wait> wait) {
    const auto mode = modes->current(wait->displayID);
    if (mode) {
        // A list holding just the current mode turns the search for a fitting mode into a yes or
        // no about this one.
        const std::array<DisplayModeInfo, 1> one{*mode};
        if (ExtendLifecycle::modeIndex(one, wait->spec.points, wait->spec.hiDPI)) {
            modeInForce_ = true;
            finish(wait, true);
            return;
        }
    }
    // 3 s over 50 ms gives 60 sleeps; the check after the sixtieth gives up on the mode.
    if (wait->sleeps >= modeTimeoutNanos / appearStepNanos) {
        // Not an error: the display is used in the mode it has.
        modeInForce_ = false;
        finish(wait, true);
        return;
    }
    // A selection that did not succeed is tried again at each check; once one succeeds, later
    // checks only look whether the mode has arrived.
    if (!wait->selected) wait->selected = modes->select(wait->displayID, wait->spec);
    ++wait->sleeps;
    checkLater(std::move(wait), &ExtendController::checkMode);
}

void ExtendController::finish(const std::shared_ptr<Wait>& wait, bool active) {
    auto done = std::move(wait->done);
    if (done) done(active);
}

void ExtendController::settle(bool endsExtend) {
    if (endsExtend) manager.remove();
}

void ExtendController::shutdown() {
    manager.remove();
}

}  // namespace vellox::display
