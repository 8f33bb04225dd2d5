#pragma once

#include <cstdint>

#include "DisplayStream/SenderStats.h"
#include "TabletProtocol/LatencyRecorder.h"

namespace vellox::display {

// The streamer's statistics window: the counters and the two latency records of about a second,
// summarised into one SenderStats when the window closes. Lives on the streamer's queue.
class SenderStatsWindow {
public:
    // The counters of the open window, to count into.
    SenderStats& counts() { return counts_; }
    const SenderStats& counts() const { return counts_; }
    void recordCaptureToEncoded(uint64_t nanos) { captureToEncoded_.record(nanos); }
    void recordSendQueueAge(uint64_t nanos) { sendQueueAges_.record(nanos); }

    // The window runs from now.
    void restart(uint64_t now) { openedAt_ = now; }
    // The window has run at least length by now (never when now is earlier than its start).
    bool isDue(uint64_t now, uint64_t length) const {
        return now >= openedAt_ && now - openedAt_ >= length;
    }
    // The counters with the latencies summarised; the owner adds the link's figures.
    SenderStats snapshot() const;
    // Counting starts again from zero.
    void clear();

private:
    static constexpr std::size_t latencySamples = 512;

    SenderStats counts_;
    protocol::LatencyRecorder captureToEncoded_{latencySamples};
    protocol::LatencyRecorder sendQueueAges_{latencySamples};
    uint64_t openedAt_ = 0;
};

}  // namespace vellox::display
