#pragma once

#include "Platform/SerialQueue.h"
#include "VelloxLink/LinkPeerID.h"
#include "VelloxLink/PenPlayout.h"
#include "VelloxLink/PenSampleTiming.h"
#include "VelloxLink/PenSmoothing.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vellox::receiver {

// One Wi-Fi pen sample waiting in the playout buffer.
struct PlayoutItem {
    std::array<uint8_t, 36> bytes{};  // the pen packet
    quic::LinkPeerID peer;
    uint64_t receivedAt = 0;  // when the link server received it
    std::optional<link::PenSampleTiming> timing;

    bool operator==(const PlayoutItem&) const = default;
};

// The playout buffer that evens out Wi-Fi pen delivery, run on the receiver's queue: a sample
// admitted is handed to `deliver` at once or when it falls due, on one strict one-shot timer
// re-armed for every new earliest due time. A delivery may admit or let out more samples; each
// round hands over only its own.
//
// Lives on the receiver queue. The timer's handler goes through `guard`, so that it does nothing
// once the owner is gone.
class WifiPlayout {
public:
    using Buffer = link::PenPlayout<PlayoutItem>;
    using Deliver = std::function<void(const PlayoutItem&)>;
    using Guard = std::function<std::function<void()>(std::function<void()>)>;

    WifiPlayout(platform::SerialQueue& queue, Deliver deliver, Guard guard);

    // Delivers what the sample lets out now (perhaps itself), then re-arms the timer.
    void admit(const PlayoutItem& item, bool transition, uint64_t receivedAt);
    // Delivers what is due by now, then re-arms the timer.
    void deliverDue();
    // Forgets the waiting samples the predicate accepts, undelivered.
    template <typename Predicate> void removeAll(Predicate&& accepts) {
        buffer_.removeAll(std::forward<Predicate>(accepts));
    }
    // Ends the timer; nothing waiting is delivered after this.
    void stopTimer() { timer_.reset(); }

    // A change of smoothing or cover takes effect for what is due at the next deliverDue().
    link::PenSmoothing smoothing() const { return buffer_.smoothing(); }
    void setSmoothing(link::PenSmoothing smoothing) { buffer_.setSmoothing(smoothing); }
    uint64_t cover() const { return buffer_.cover(); }
    void setCover(uint64_t nanos) { buffer_.setCover(nanos); }
    uint64_t targetDelay(uint64_t now) const { return buffer_.targetDelay(now); }

    const Buffer& buffer() const { return buffer_; }

private:
    void deliverReadyFrom(std::size_t first);
    void armTimer();

    platform::SerialQueue& queue_;
    Deliver deliver_;
    Guard guard_;
    Buffer buffer_;
    // The samples the buffer lets go, kept between samples so its storage is reused.
    std::vector<PlayoutItem> ready_;
    std::unique_ptr<platform::OneShotTimer> timer_;
};

}  // namespace vellox::receiver
