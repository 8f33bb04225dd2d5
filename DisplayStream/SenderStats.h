#pragma once

#include <cstdint>
#include <string>

#include "DisplayCore/PrioritySendScheduler.h"
#include "DisplayCore/VideoMessage.h"
#include "TabletProtocol/LatencyRecorder.h"

namespace vellox::display {

// The streamer's counters of one statistics window (about a second), published to the app and,
// when the Display-mode log is on, as one "sender" line.
struct SenderStats {
    int64_t captured = 0;
    int64_t skippedBusy = 0;
    int64_t skippedSendBusy = 0;
    int64_t bitRate = 0;
    int64_t captureRate = 0;
    int64_t displayRate = 0;
    int64_t encoded = 0;
    int64_t keyframes = 0;
    int64_t encoderDropped = 0;
    int64_t encodeErrors = 0;
    int64_t bytesSent = 0;
    PrioritySendScheduler::Counters scheduler;  // the connection's totals at the window's end
    int64_t keyframeRequestsReceived = 0;
    int64_t repairs = 0;
    int64_t discardedAfterStop = 0;
    int64_t resizes = 0;
    int64_t skippedResize = 0;
    int64_t skippedUnchanged = 0;
    protocol::LatencySummary captureToEncoded = protocol::LatencySummary::empty();
    protocol::LatencySummary sendQueue = protocol::LatencySummary::empty();

    // The "sender" object, compact, on one line.
    std::string jsonLine() const;

    bool operator==(const SenderStats&) const = default;
};

namespace StatsJson {
// {"n":…,"p50_ms":…,"p95_ms":…,"max_ms":…}, times in milliseconds with two decimals.
std::string summaryObject(const protocol::LatencySummary& summary);
// The "receiver" object of one report from the iPad.
std::string receiverLine(const ReceiverReport& report);
}  // namespace StatsJson

}  // namespace vellox::display
