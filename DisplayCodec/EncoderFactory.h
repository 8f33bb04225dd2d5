#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "DisplayCodec/VideoEncoder.h"
#include "Platform/SerialQueue.h"

namespace vellox::display {

// Making an encoder outlasted its deadline.
class EncoderFactoryError : public std::runtime_error {
public:
    EncoderFactoryError() : std::runtime_error("encoder creation timed out") {}
};

// The new encoder, or why there is none (the maker's error or EncoderFactoryError).
struct EncoderOutcome {
    std::unique_ptr<VideoEncoder> encoder;
    std::exception_ptr error;
};

// Remembers the first definite capability answer for the rest of the process.
class EncoderSupportCache {
public:
    static EncoderSupportCache& shared();
    std::optional<EncoderSupport> answer() const;
    void store(EncoderSupport support);

private:
    mutable std::mutex lock;
    std::optional<EncoderSupport> cached;
};

// The serial queues the encoder factory works on, each on a thread of its own; none is null. The
// program makes them once and never destroys them, so a creation that hangs in a driver cannot
// hold up its exit; whoever makes them keeps them until every request given them has answered.
struct EncoderQueues {
    platform::SerialQueue* creations = nullptr;  // makes the encoders, one at a time
    platform::SerialQueue* probes = nullptr;     // asks what the encoders can do
    platform::SerialQueue* deadlines = nullptr;  // times out the other two
};

// Keeps slow encoder set-up off the streamer's queue and bounds how long the streamer waits for
// it. Creation runs on the creations queue and the probe on the probes queue (both serial, so a
// hung creation delays later ones, which then time out too); a deadline races each, and exactly one
// of the two racers calls `done`, from its own thread: the caller hops to its queue.
namespace EncoderFactory {

inline constexpr uint64_t defaultDeadlineNanos = 5'000'000'000;

// Makes an encoder with `maker` (the FFmpeg encoder with its fallbacks when empty). An encoder
// finished after the deadline is destroyed at once, unused.
void make(const EncoderQueues& queues, const EncoderSettings& settings, EncodeSink sink,
          uint64_t deadlineNanos, EncoderMaker maker, std::function<void(EncoderOutcome)> done);

// What the encoders here can do. A cached answer is given at once (on the calling thread);
// otherwise `probe` runs (EncoderCapabilities::probe when empty): a definite answer is cached, no
// answer or the deadline gives H.264 only for this call.
void support(const EncoderQueues& queues, uint64_t deadlineNanos,
             std::function<std::optional<EncoderSupport>()> probe,
             std::function<void(EncoderSupport)> done,
             EncoderSupportCache& cache = EncoderSupportCache::shared());

}  // namespace EncoderFactory

}  // namespace vellox::display
