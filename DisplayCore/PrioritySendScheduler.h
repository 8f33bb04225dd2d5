#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace vellox::display {

// The three send lanes of a video connection, served in this order.
enum class SendLane : uint8_t { input = 0, control = 1, video = 2 };
inline constexpr std::array<SendLane, 3> allSendLanes = {SendLane::input, SendLane::control,
                                                         SendLane::video};

// One encoded frame handed over for sending.
struct OutgoingVideoFrame {
    uint32_t frameID = 0;
    bool isKeyframe = false;
    std::vector<uint8_t> data;
    uint64_t captureTime = 0;  // Mac monotonic nanoseconds, as the next two
    uint64_t encodeStart = 0;
    uint64_t encodeEnd = 0;
    bool operator==(const OutgoingVideoFrame&) const = default;
};

// One write the owner performs (sealing it first on a sealed stream).
struct ScheduledWrite {
    SendLane lane = SendLane::input;
    std::vector<uint8_t> bytes;          // a whole channel message
    std::optional<uint32_t> frameID;     // video writes only
    std::optional<uint16_t> sliceIndex;  // video writes only
    std::optional<uint64_t> encodeEnd;   // video writes only
    bool operator==(const ScheduledWrite&) const = default;
};

// Orders everything written on one video connection: small latency-critical messages never wait
// behind a large frame, at most one frame is being sent and one waits, frames are cut into slices
// only when a slice is written, and video older than the age limit is dropped rather than delay
// newer pictures. No I/O: the owner asks for the next write whenever the connection can take
// more. Lives on the streamer's queue.
class PrioritySendScheduler {
public:
    struct Configuration {
        int64_t maxSliceBytes = 32768;
        uint64_t maxVideoAgeNanos = 100'000'000;
        int64_t maxQueuedInput = 256;
        int64_t maxQueuedControl = 64;

        // Clamps the slice size into 1...32,768 and each lane to at least 1 entry.
        static Configuration make(int64_t maxSliceBytes, uint64_t maxVideoAgeNanos,
                                  int64_t maxQueuedInput, int64_t maxQueuedControl);
        bool operator==(const Configuration&) const = default;
    };

    struct Counters {
        int64_t inputWritten = 0;
        int64_t controlWritten = 0;
        int64_t slicesWritten = 0;
        int64_t framesStarted = 0;
        int64_t framesCompleted = 0;
        int64_t framesReplaced = 0;
        int64_t framesAbandoned = 0;
        int64_t framesExpired = 0;
        int64_t framesRefused = 0;
        bool operator==(const Counters&) const = default;
    };

    // Makes a control message at the moment it is written, from the write time.
    using Maker = std::function<std::vector<uint8_t>(uint64_t now)>;

    // The streamer's configuration: 32,768-byte slices, 100 ms age limit, 256 input, 64 control.
    PrioritySendScheduler() : configuration_(Configuration{}) {}
    explicit PrioritySendScheduler(Configuration configuration) : configuration_(configuration) {}

    // False, changing nothing, when the lane is full.
    bool enqueueInput(std::vector<uint8_t> bytes);
    bool enqueueControl(Maker maker);
    bool enqueueControlBytes(std::vector<uint8_t> bytes);

    // Hands over a newly encoded frame; it waits behind the frame in flight, replacing a frame
    // that was already waiting.
    void offer(OutgoingVideoFrame frame, uint64_t now);
    std::optional<ScheduledWrite> dequeue(uint64_t now);

    // The size of the next write if it would be a video slice (header and fields included), for
    // pacing; nothing while input or control messages wait. Age is not considered.
    std::optional<std::size_t> nextSliceSize() const;

    bool takeNeedsKeyframe();
    void setNeedsKeyframe() { needsKeyframe_ = true; }
    bool needsKeyframe() const { return needsKeyframe_; }

    bool hasWork() const { return !input_.empty() || !control_.empty() || inFlight_ || pending_; }
    bool isFrameSlotFree() const { return !pending_; }

    const Configuration& configuration() const { return configuration_; }
    const Counters& counters() const { return counters_; }

private:
    struct InFlight {
        OutgoingVideoFrame frame;
        uint64_t offeredAt = 0;
        int64_t nextSlice = 0;
        int64_t sliceCount = 0;
    };
    struct Pending {
        OutgoingVideoFrame frame;
        uint64_t offeredAt = 0;
    };

    bool tooOld(uint64_t offeredAt, uint64_t now) const {
        return now >= offeredAt && now - offeredAt > configuration_.maxVideoAgeNanos;
    }
    int64_t sliceCount(std::size_t frameBytes) const;
    std::optional<ScheduledWrite> nextSlice(uint64_t now);

    Configuration configuration_;
    std::deque<std::vector<uint8_t>> input_;
    std::deque<Maker> control_;
    std::optional<InFlight> inFlight_;
    std::optional<Pending> pending_;
    Counters counters_;
    bool needsKeyframe_ = false;
};

}  // namespace vellox::display
