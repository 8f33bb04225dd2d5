#include "DisplayCodec/EncoderFactory.h"

#include <algorithm>
#include <limits>

#include "DisplayCodec/FfmpegVideoEncoder.h"

namespace vellox::display {

namespace {

uint64_t cappedDeadline(uint64_t nanos) {
    return std::min<uint64_t>(nanos, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}

// Runs the task after the deadline. One beyond a century cannot come within the process's life
// and is not scheduled at all (the queue's clock would overflow adding it).
void afterDeadline(platform::SerialQueue& deadlines, uint64_t nanos, std::function<void()> task) {
    constexpr uint64_t century = 100ull * 365 * 24 * 3600 * 1'000'000'000;
    const uint64_t delay = cappedDeadline(nanos);
    if (delay > century) return;
    deadlines.postAfter(delay, std::move(task));
}

// Lets exactly one of two racers hand its result on; the handler runs outside the lock.
template <typename Value> class Once {
public:
    explicit Once(std::function<void(Value)> handler) : handler(std::move(handler)) {}
    // False when the other racer came first (the value is then dropped by the caller).
    bool resume(Value&& value) {
        std::function<void(Value)> taken;
        {
            std::lock_guard guard(lock);
            taken = std::move(handler);
            handler = nullptr;
        }
        if (!taken) return false;
        taken(std::move(value));
        return true;
    }

private:
    std::mutex lock;
    std::function<void(Value)> handler;
};

}  // namespace

EncoderSupportCache& EncoderSupportCache::shared() {
    static auto* cache = new EncoderSupportCache();
    return *cache;
}

std::optional<EncoderSupport> EncoderSupportCache::answer() const {
    std::lock_guard guard(lock);
    return cached;
}

void EncoderSupportCache::store(EncoderSupport support) {
    std::lock_guard guard(lock);
    cached = support;
}

namespace EncoderFactory {

void make(const EncoderQueues& queues, const EncoderSettings& settings, EncodeSink sink,
          uint64_t deadlineNanos, EncoderMaker maker, std::function<void(EncoderOutcome)> done) {
    auto once = std::make_shared<Once<EncoderOutcome>>(std::move(done));
    queues.creations->post([once, settings, sink = std::move(sink), maker = std::move(maker)] {
        EncoderOutcome outcome;
        try {
            outcome.encoder =
                maker ? maker(settings, sink) : FfmpegVideoEncoder::make(settings, sink);
            if (!outcome.encoder) throw VideoEncodeError(-1);
        } catch (...) {
            outcome.encoder.reset();
            outcome.error = std::current_exception();
        }
        // A loser's encoder goes out of scope here, unused.
        once->resume(std::move(outcome));
    });
    afterDeadline(*queues.deadlines, deadlineNanos, [once] {
        once->resume(EncoderOutcome{nullptr, std::make_exception_ptr(EncoderFactoryError())});
    });
}

void support(const EncoderQueues& queues, uint64_t deadlineNanos,
             std::function<std::optional<EncoderSupport>()> probe,
             std::function<void(EncoderSupport)> done, EncoderSupportCache& cache) {
    if (auto cached = cache.answer()) {
        done(*cached);
        return;
    }
    auto once = std::make_shared<Once<EncoderSupport>>(std::move(done));
    queues.probes->post([once, probe = std::move(probe), &cache] {
        std::optional<EncoderSupport> answer = cache.answer();
        if (!answer) {
            answer = probe ? probe() : EncoderCapabilities::probe();
            if (answer) cache.store(*answer);
        }
        once->resume(answer.value_or(EncoderSupport::none()));
    });
    afterDeadline(*queues.deadlines, deadlineNanos,
                  [once] { once->resume(EncoderSupport::none()); });
}

}  // namespace EncoderFactory

}  // namespace vellox::display
