/*
 * Runs the diagnostics timer, reads pen arrivals for the cable and switches the recording session.
 * The timer's tick comes from the caller; nothing here links it to the reads or the record.
 */
#include "VelloxCompanion/ModelDiagnostics.h"

#include "VelloxCompanionCore/DiagnosticsFeed.h"
#include "VelloxReceiver/Values/PenArrivalLog.h"

namespace vellox::companion {

void ModelDiagnostics::startTicking(platform::SerialQueue& main, uint64_t intervalNanos,
                                    std::function<void()> tick) {
    if (timer_) return;
    timer_ = main.repeating(main.now() + intervalNanos, intervalNanos, std::move(tick));
}

void ModelDiagnostics::stopTicking() {
    if (!timer_) return;
    timer_->cancel();
    timer_.reset();
}

std::vector<uint64_t> ModelDiagnostics::cableArrivals(const receiver::ReceiverStatus& status,
                                                      uint64_t now,
                                                      const receiver::PenArrivalLog* arrivals) {
    std::vector<uint64_t> read;
    if (DiagnosticsFeed::route(status) == diagnostics::DiagRoute::usb && arrivals)
        read = arrivals->arrivals(arrivalsReadAt_);
    // Moves on even when nothing was read: after a call at 100 off the cable, a cable read at 200
    // asks for arrivals since 100.
    arrivalsReadAt_ = now;
    return read;
}

void ModelDiagnostics::toggleSession() {
    // A stopped session stays in the log, so its presence alone does not mean recording.
    if (!log_.session || log_.session->stopped)
        log_.startSession();
    else
        log_.stopSession();
}

}  // namespace vellox::companion
