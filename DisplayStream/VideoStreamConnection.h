#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Platform/SerialQueue.h"

namespace vellox::display {

// One bidirectional stream of the iPad's Wi-Fi link, used as a byte stream for video. The QUIC
// link server opens it; the shared video stream drives it. Every callback runs on the queue given
// to start.
class VideoStreamConnection {
public:
    struct State {
        enum class Kind : uint8_t { ready, failed, cancelled };
        Kind kind = Kind::ready;
        std::optional<int32_t> error;  // failed: errno, when the failure carries one
    };
    struct Received {
        std::vector<uint8_t> content;
        bool complete = false;         // the iPad finished its side of the stream
        std::optional<int32_t> error;  // errno, -1 when none fits
    };
    // Nothing when the bytes were sent; else the errno (-1 when none fits).
    using SendCompletion = std::function<void(std::optional<int32_t> error)>;

    virtual ~VideoStreamConnection() = default;

    virtual void start(platform::SerialQueue& queue, std::function<void(State)> onState) = 0;
    // Delivers the next 1...maximum bytes once at least `minimum` have arrived (or the stream
    // ended or failed).
    virtual void receive(std::size_t minimum, std::size_t maximum,
                         std::function<void(Received)> completion) = 0;
    // Sends the bytes; the completion reports once the stream has processed them.
    virtual void send(std::vector<uint8_t> bytes, SendCompletion completion) = 0;
    virtual void cancel() = 0;
};

// A stream connection for tests: what the Mac sends is kept and completed when the test says so;
// the test hands in what the iPad sends and how the stream ends. Lives on its start queue.
class MemoryVideoStreamConnection final : public VideoStreamConnection {
public:
    void start(platform::SerialQueue& queue, std::function<void(State)> onState) override;
    void receive(std::size_t minimum, std::size_t maximum,
                 std::function<void(Received)> completion) override;
    void send(std::vector<uint8_t> bytes, SendCompletion completion) override;
    void cancel() override { cancelled_ = true; }

    // The iPad's side: bytes, its finish, or a failure, answered to the waiting receive.
    void deliver(std::vector<uint8_t> bytes);
    void finish();
    void failReceive(int32_t error);
    void changeState(State state);
    // Completes the oldest send not yet completed; false when none waits.
    bool completeSend(std::optional<int32_t> error = std::nullopt);

    bool started() const { return queue != nullptr; }
    bool cancelled() const { return cancelled_; }
    std::size_t pendingSends() const { return completions.size(); }
    const std::vector<std::vector<uint8_t>>& sent() const { return sent_; }

private:
    void answer(Received received);

    platform::SerialQueue* queue = nullptr;
    std::function<void(State)> onState;
    std::function<void(Received)> waitingReceive;
    std::size_t maximum = 0;
    std::vector<uint8_t> inbox;
    std::vector<SendCompletion> completions;
    std::vector<std::vector<uint8_t>> sent_;
    bool cancelled_ = false;
};

}  // namespace vellox::display
