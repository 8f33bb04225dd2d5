#pragma once

#include "PenInputCore/SystemSuspension.h"
#include "Platform/LoginSession.h"
#include "Platform/SerialQueue.h"
#include "VelloxCompanion/CompanionLog.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vellox::receiver {
class TabletReceiver;
}

namespace vellox::companion {

class DisplayControl;

// Sleep, screen lock and session switches: the system's events become suspension events that hold
// the receiver under an epoch, release it when nothing holds the computer any more, and tell
// Display mode which reasons apply.
//
// Lives on the main queue. The receiver is reached by a task on its queue; the answer to a resume
// comes back as a task on the main queue, which does nothing once this is gone.
class ReceiverSuspension {
public:
    // What the model lends it, asked at each event (the receiver comes with the model's start).
    class Host {
    public:
        virtual ~Host() = default;
        virtual const std::shared_ptr<receiver::TabletReceiver>& heldReceiver() const = 0;
        virtual DisplayControl& displayControl() = 0;
        // The receiver's last status says it runs.
        virtual bool receiverRunning() const = 0;
        virtual platform::LoginSessionState lockState() const = 0;
    };

    static constexpr uint64_t failSafeNanos = 5'000'000'000;

    ReceiverSuspension(Host& host, platform::SerialQueue& main,
                       platform::SerialQueue& receiverQueue, std::shared_ptr<CompanionLog> log);
    ~ReceiverSuspension();

    ReceiverSuspension(const ReceiverSuspension&) = delete;
    ReceiverSuspension& operator=(const ReceiverSuspension&) = delete;

    const probe::SystemSuspension& state() const { return suspension_; }
    // The epoch of the receiver's last suspension.
    uint64_t epoch() const { return epoch_; }

    void handle(probe::SystemSuspension::Event event);
    // Asks the receiver to run again under the last epoch; why goes into the log.
    void resume(const std::string& why);
    // A receiver just made is held at once when something holds the computer already.
    void holdAtLaunch(receiver::TabletReceiver& receiver);
    // The reasons in force, sorted and joined ("none" when there are none).
    std::string reasonsText() const;

private:
    void logLine(std::string text);

    Host& host_;
    platform::SerialQueue& main_;
    platform::SerialQueue& receiverQueue_;
    std::shared_ptr<CompanionLog> log_;
    // Answers from the receiver's queue hold this weakly.
    std::shared_ptr<ReceiverSuspension*> self_;

    probe::SystemSuspension suspension_;
    uint64_t epoch_ = 0;
    uint64_t lastResumeAt_ = 0;
};

}  // namespace vellox::companion
