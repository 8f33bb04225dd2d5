#pragma once

#include "Platform/SerialQueue.h"
#include "VelloxDiagnostics/DiagnosticsCollector.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vellox::receiver {
class PenArrivalLog;
}

namespace vellox::companion {

// The model's diagnostics: the once-a-second timer, the record it keeps (history, events and the
// recording session), and where it last read the cable's pen arrivals. Lives on the main queue.
class ModelDiagnostics {
public:
    const diagnostics::DiagnosticsCollector& log() const { return log_; }

    // Ticks every interval from one interval after now; a second start keeps the running timer.
    void startTicking(platform::SerialQueue& main, uint64_t intervalNanos,
                      std::function<void()> tick);
    void stopTicking();

    // The cable's pen arrivals since the last read, while the status says the cable carries the
    // pen; the next read starts at now either way, so a later switch to the cable replays
    // nothing old.
    std::vector<uint64_t> cableArrivals(const receiver::ReceiverStatus& status, uint64_t now,
                                        const receiver::PenArrivalLog* arrivals);
    void record(const diagnostics::DiagnosticsTick& tick) { (void)log_.record(tick); }
    // Starts a fresh session unless one is recording, which stops.
    void toggleSession();

private:
    diagnostics::DiagnosticsCollector log_;
    std::unique_ptr<platform::QueueSource> timer_;
    uint64_t arrivalsReadAt_ = 0;
};

}  // namespace vellox::companion
