/*
 * Turns the open window into a report and empties it afterwards; neither step moves the window's
 * start, so a new window needs restart as well as clear.
 */
#include "DisplayStream/SenderStatsWindow.h"

namespace vellox::display {

SenderStats SenderStatsWindow::snapshot() const {
    SenderStats snapshot = counts_;
    snapshot.captureToEncoded = captureToEncoded_.summary();
    snapshot.sendQueue = sendQueueAges_.summary();
    return snapshot;
}

void SenderStatsWindow::clear() {
    counts_ = SenderStats{};
    captureToEncoded_ = protocol::LatencyRecorder(latencySamples);
    sendQueueAges_ = protocol::LatencyRecorder(latencySamples);
}

}  // namespace vellox::display
