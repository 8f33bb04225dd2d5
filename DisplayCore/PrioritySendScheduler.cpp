/*
 * Chooses the next write: queued input first, then control, then one slice of video. At most one
 * frame is being sliced while one more waits, and offer replaces the waiting one. As dequeue hands
 * out a single write per call, input and control can pass between two slices of a frame. A frame
 * refused, replaced, expired or abandoned sets needsKeyframe_, which takeNeedsKeyframe reads and
 * clears.
 */
#include "DisplayCore/PrioritySendScheduler.h"

#include <algorithm>

#include "DisplayCore/VideoMessage.h"

namespace vellox::display {

namespace {

// 8 header bytes and 48 bytes of slice fields ahead of the data.
constexpr std::size_t sliceOverhead = VideoChannel::headerBytes + VideoChannel::sliceFieldBytes;

}  // namespace

PrioritySendScheduler::Configuration
PrioritySendScheduler::Configuration::make(int64_t maxSliceBytes, uint64_t maxVideoAgeNanos,
                                           int64_t maxQueuedInput, int64_t maxQueuedControl) {
    // At least 1 each, so that sliceCount never divides by zero and both queues can hold an entry.
    return {std::clamp<int64_t>(maxSliceBytes, 1, VideoChannel::maxSliceBytes), maxVideoAgeNanos,
            std::max<int64_t>(maxQueuedInput, 1), std::max<int64_t>(maxQueuedControl, 1)};
}

bool PrioritySendScheduler::enqueueInput(std::vector<uint8_t> bytes) {
    if (static_cast<int64_t>(input_.size()) >= configuration_.maxQueuedInput) return false;
    input_.push_back(std::move(bytes));
    return true;
}

bool PrioritySendScheduler::enqueueControl(Maker maker) {
    if (static_cast<int64_t>(control_.size()) >= configuration_.maxQueuedControl) return false;
    control_.push_back(std::move(maker));
    return true;
}

bool PrioritySendScheduler::enqueueControlBytes(std::vector<uint8_t> bytes) {
    // The control lane holds makers, so finished bytes are wrapped in one that ignores the time.
    return enqueueControl([bytes = std::move(bytes)](uint64_t) { return bytes; });
}

int64_t PrioritySendScheduler::sliceCount(std::size_t frameBytes) const {
    const auto s = static_cast<std::size_t>(configuration_.maxSliceBytes);
    // Rounds up: 2500 bytes in slices of 1000 make 3.
    return static_cast<int64_t>((frameBytes + s - 1) / s);
}

void PrioritySendScheduler::offer(OutgoingVideoFrame frame, uint64_t now) {
    const std::size_t n = frame.data.size();
    // An empty frame would have no slice to send or to finish on. A refused frame leaves the
    // waiting one in place.
    if (n == 0 || n > VideoChannel::maxFrameBytes ||
        sliceCount(n) > static_cast<int64_t>(VideoChannel::maxSlices)) {
        ++counters_.framesRefused;
        needsKeyframe_ = true;
        return;
    }
    if (pending_) {
        ++counters_.framesReplaced;
        needsKeyframe_ = true;
    }
    // Comes after the replacement, so a key frame that pushes out a waiting frame leaves no
    // request behind. It also settles a request from an earlier loss.
    if (frame.isKeyframe) needsKeyframe_ = false;
    pending_ = Pending{std::move(frame), now};
}

std::optional<ScheduledWrite> PrioritySendScheduler::dequeue(uint64_t now) {
    if (!input_.empty()) {
        ScheduledWrite write{SendLane::input, std::move(input_.front()), {}, {}, {}};
        input_.pop_front();
        ++counters_.inputWritten;
        return write;
    }
    if (!control_.empty()) {
        Maker maker = std::move(control_.front());
        control_.pop_front();
        ++counters_.controlWritten;
        // The maker runs only now, so its message can carry the time of writing instead of the
        // time it was queued.
        return ScheduledWrite{SendLane::control, maker(now), {}, {}, {}};
    }
    return nextSlice(now);
}

std::optional<ScheduledWrite> PrioritySendScheduler::nextSlice(uint64_t now) {
    // Checked before every slice, so a frame can be dropped half sent, its remaining slices never
    // written. The waiting frame may then start in this same call.
    if (inFlight_ && tooOld(inFlight_->offeredAt, now)) {
        inFlight_.reset();
        ++counters_.framesAbandoned;
        needsKeyframe_ = true;
    }
    if (!inFlight_ && pending_) {
        Pending next = std::move(*pending_);
        pending_.reset();
        // The wait counts from the offer, and offeredAt moves on with the frame, so starting it
        // does not make it young again.
        if (tooOld(next.offeredAt, now)) {
            ++counters_.framesExpired;
            needsKeyframe_ = true;
        } else {
            const int64_t count = sliceCount(next.frame.data.size());
            inFlight_ = InFlight{std::move(next.frame), next.offeredAt, 0, count};
            ++counters_.framesStarted;
        }
    }
    if (!inFlight_) return std::nullopt;

    const OutgoingVideoFrame& frame = inFlight_->frame;
    const auto s = static_cast<std::size_t>(configuration_.maxSliceBytes);
    const auto k = static_cast<std::size_t>(inFlight_->nextSlice);
    const std::size_t n = frame.data.size();
    const std::size_t begin = k * s;
    // The last slice takes what is left: 2500 bytes in slices of 1000 give 0 to 1000, 1000 to 2000
    // and 2000 to 2500.
    const std::size_t end = std::min((k + 1) * s, n);

    VideoSlice slice;
    slice.frameID = frame.frameID;
    slice.isKeyframe = frame.isKeyframe;
    slice.sliceIndex = static_cast<uint16_t>(k);
    slice.sliceCount = static_cast<uint16_t>(inFlight_->sliceCount);
    slice.frameBytes = static_cast<uint32_t>(n);
    slice.captureTime = frame.captureTime;
    slice.encodeStart = frame.encodeStart;
    slice.encodeEnd = frame.encodeEnd;
    // Differs from slice to slice, while the capture and encode times repeat on all slices of the
    // frame.
    slice.sendTime = now;
    slice.data.assign(frame.data.begin() + static_cast<std::ptrdiff_t>(begin),
                      frame.data.begin() + static_cast<std::ptrdiff_t>(end));

    ScheduledWrite write{SendLane::video, VideoMessage{std::move(slice)}.encoded(), frame.frameID,
                         static_cast<uint16_t>(k), frame.encodeEnd};
    ++counters_.slicesWritten;
    if (static_cast<int64_t>(k) + 1 == inFlight_->sliceCount) {
        // The reference to the frame points into inFlight_ and ends here, so the write had to be
        // built before.
        inFlight_.reset();
        ++counters_.framesCompleted;
    } else {
        inFlight_->nextSlice = static_cast<int64_t>(k) + 1;
    }
    return write;
}

// Tells the size of the coming video write, and nothing while input or control would go first. Age
// is not looked at, so a dequeue that finds the frame too old can still answer differently.
std::optional<std::size_t> PrioritySendScheduler::nextSliceSize() const {
    if (!input_.empty() || !control_.empty()) return std::nullopt;
    const auto s = static_cast<std::size_t>(configuration_.maxSliceBytes);
    if (inFlight_) {
        const auto k = static_cast<std::size_t>(inFlight_->nextSlice);
        // For the third slice of 2500 bytes at 1000 each this is 500 plus the overhead.
        return std::min((k + 1) * s, inFlight_->frame.data.size()) - k * s + sliceOverhead;
    }
    if (pending_) return std::min(s, pending_->frame.data.size()) + sliceOverhead;
    return std::nullopt;
}

bool PrioritySendScheduler::takeNeedsKeyframe() {
    // Reading clears the flag, so a caller that gets true has to act on it; the next call answers
    // false unless another frame was lost.
    const bool value = needsKeyframe_;
    needsKeyframe_ = false;
    return value;
}

}  // namespace vellox::display
