#pragma once

#include <cstdint>
#include <optional>

#include "DisplayCapture/FrameSource.h"
#include "DisplayCore/FrameRepair.h"
#include "DisplayCore/PrioritySendScheduler.h"

namespace vellox::display {

// When the streamer forces a key frame and when it encodes the last frame again to mend the
// picture. A key frame is owed from the start, after an encoder change and after a failed
// encode; the send side may ask for one too, granted at most once per spacing unless the encode is
// a repair. The last changed frame is kept for a repair, which runs once the picture is owed
// something and the encoder is idle. Lives on the streamer's queue.
class KeyframePolicy {
public:
    // The last changed frame of a capture.
    struct HeldFrame {
        CapturedFrame frame;
        uint64_t token = 0;
    };

    explicit KeyframePolicy(uint64_t spacingNanos) : spacingNanos_(spacingNanos) {}

    // The next encode must be a key frame.
    void owe() { owed_ = true; }
    // Whether the encode at `at` is a key frame: when one is owed, or when the scheduler asks and
    // the encode is a repair or the last forced one is a spacing old (the ask is then taken).
    bool forceFor(uint64_t at, bool isRepair, PrioritySendScheduler& scheduler);

    // A frame was skipped since the last encode, so the picture lags behind.
    void skipped() { skippedSinceEncode_ = true; }
    void encoding() { skippedSinceEncode_ = false; }

    void hold(CapturedFrame frame, uint64_t token) { held_ = HeldFrame{std::move(frame), token}; }
    const std::optional<HeldFrame>& held() const { return held_; }
    // The capture stopped: nothing is held and nothing lags.
    void captureStopped();

    // True when the held frame should be encoded again now: the picture is owed something (a key
    // frame, the scheduler's ask or a skipped frame) and the encoder is ready.
    bool repairDue(bool schedulerNeedsKeyframe, bool ready, uint64_t at);
    // No repair can run: the wait starts again.
    void noRepair(uint64_t at) { (void)repair_.update(false, false, at); }

private:
    uint64_t spacingNanos_;
    bool owed_ = true;
    uint64_t lastForced_ = 0;
    bool skippedSinceEncode_ = false;
    std::optional<HeldFrame> held_;
    FrameRepair repair_;
};

}  // namespace vellox::display
