#pragma once

#include "DisplayCore/DisplayHostCore.h"
#include "VelloxDiagnostics/FrameRateReading.h"
#include "VelloxReceiver/Values/ReceiverEndpoint.h"
#include "VelloxReceiver/Values/ReceiverEvent.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <memory>
#include <optional>

namespace vellox::receiver {
class TabletReceiver;
}

namespace vellox::companion {

// What the companion model asks of Display mode: the model hands it the receiver once it runs,
// every Display-mode event and status the receiver publishes, the Mac's suspension reasons, the
// owner's pause and the screen changes, and shuts it down first at quit. Lives on the main thread.
class DisplayControl {
public:
    using Host = display::DisplayHostCore<receiver::DisplayEndpoint>;

    virtual ~DisplayControl() = default;

    // The receiver to answer the iPads through; given once, when the model has made it.
    virtual void attachReceiver(std::shared_ptr<receiver::TabletReceiver> receiver) = 0;
    // The host state machine; the model adds and removes suspension reasons on it and has the
    // effects performed.
    virtual Host& host() = 0;
    // Performs the host's effects in order (replies to the iPads, starts, stops).
    virtual void performEffects(const Host::Effects& effects) = 0;
    virtual void handleLinkEvent(const receiver::DisplayLinkEvent& event) = 0;
    virtual void receiverStatusChanged(const receiver::ReceiverStatus& status) = 0;
    // The screens changed: the Pencil's area follows the shown source again.
    virtual void refreshPenArea() = 0;
    virtual void setInputPaused(bool paused) = 0;
    // The latest second's frame rates of a running stream; nothing without one.
    virtual std::optional<diagnostics::FrameRateReading> frameRateReading() const = 0;
    // Stops a running session and removes a virtual display. Returns only once the iPad's
    // "stopped" reply has been handed to the receiver's queue, so a receiver stopped right after
    // still sends it before the links close.
    virtual void shutdown() = 0;
};

}  // namespace vellox::companion
