/*
 * Rebuilds one encoded frame at a time from its slices. Slice 0 opens a partial frame, each
 * following slice must continue it exactly, and the last one yields the frame with its receive
 * time. After a drop, slices are refused until the next slice 0.
 */
#include "DisplayCore/FrameReassembler.h"

#include <algorithm>

#include "DisplayCore/VideoChannel.h"

namespace vellox::display {

FrameReassembler::Outcome FrameReassembler::add(const VideoSlice& slice, uint64_t now) {
    if (slice.sliceIndex == 0) {
        // A new slice 0 replaces an unfinished frame. The old one shows up only in this counter,
        // as the outcome returned speaks of the new frame.
        if (partial_) ++abandoned_;
        Partial fresh;
        fresh.frameID = slice.frameID;
        fresh.isKeyframe = slice.isKeyframe;
        fresh.expectedSlices = slice.sliceCount;
        fresh.frameBytes = slice.frameBytes;
        fresh.nextSlice = 0;
        // Reserve the whole frame now so later slices append without regrowing. The channel's
        // reader caps frameBytes; the cap here only guards a slice built by hand.
        fresh.data.reserve(std::min<std::size_t>(slice.frameBytes, VideoChannel::maxFrameBytes));
        fresh.timeline = FrameTimeline::make(slice.captureTime, slice.encodeStart, slice.encodeEnd,
                                             slice.sendTime);
        partial_ = std::move(fresh);
    }
    // The rest of a frame already dropped, or one whose start was missed, ends here and does not
    // count as malformed.
    if (!partial_) return Dropped{slice.frameID};

    Partial& p = *partial_;
    const bool fits = slice.frameID == p.frameID && slice.sliceIndex == p.nextSlice &&
                      slice.sliceCount == p.expectedSlices &&
                      static_cast<int64_t>(slice.frameBytes) == p.frameBytes &&
                      static_cast<int64_t>(p.data.size() + slice.data.size()) <= p.frameBytes;
    if (!fits) {
        ++malformed_;
        // The id reported is that of the partial frame being given up, which can differ from the
        // slice's own. It is copied before the reset destroys it.
        const uint32_t id = p.frameID;
        partial_.reset();
        return Dropped{id};
    }

    p.data.insert(p.data.end(), slice.data.begin(), slice.data.end());
    if (slice.sliceIndex + 1 < p.expectedSlices) {
        p.nextSlice = static_cast<uint16_t>(slice.sliceIndex + 1);
        return Incomplete{};
    }

    Partial done = std::move(p);
    // Cleared before the length check, so a short frame leaves no partial behind either.
    partial_.reset();
    // Too many bytes were refused above, so a mismatch here means the slices held fewer than
    // announced.
    if (static_cast<int64_t>(done.data.size()) != done.frameBytes) {
        ++malformed_;
        return Dropped{done.frameID};
    }
    done.timeline.record(protocol::TimestampPoint::videoReceive, now);
    return Complete{AssembledFrame{done.frameID, done.isKeyframe, std::move(done.data),
                                   std::move(done.timeline)}};
}

std::optional<int64_t> FrameReassembler::bytesPending() const {
    if (!partial_) return std::nullopt;
    return static_cast<int64_t>(partial_->data.size());
}

}  // namespace vellox::display
