#pragma once

#include "VelloxDiagnostics/DiagnosticsCollector.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The bridge from what the receiver publishes to the once-a-second diagnostics record: which
// route the second belongs to, where its pen delay comes from, and how counters, the last error
// and the reconnect figures carry over.
namespace vellox::companion::DiagnosticsFeed {

// The controller's route; Wi-Fi counts as direct when the link is graded as peer-to-peer.
std::optional<diagnostics::DiagRoute> route(const receiver::ReceiverStatus& status);

// Over the cable, how late the pen samples arrived (from the arrival instants, oldest first);
// over Wi-Fi, the link's current figures, none when they are from an earlier drawing period.
std::optional<diagnostics::DelaySummary> delay(const receiver::ReceiverStatus& status,
                                               std::optional<diagnostics::DiagRoute> route,
                                               std::span<const uint64_t> usbArrivals);

// One second of figures at `at`. The receiver's last error wins over the app's own.
diagnostics::DiagnosticsTick tick(const receiver::ReceiverStatus& status, uint64_t at,
                                  std::span<const uint64_t> usbArrivals,
                                  std::optional<diagnostics::DiagErrorCode> appError,
                                  std::optional<diagnostics::ProcessSample> process,
                                  std::optional<diagnostics::FrameRateReading> frameRates);

// "12 ms"; "0.4 ms" below one millisecond; an em dash when unknown.
std::string millis(std::optional<double> milliseconds);

}  // namespace vellox::companion::DiagnosticsFeed
