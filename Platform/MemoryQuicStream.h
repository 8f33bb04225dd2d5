#pragma once

#include "Platform/QuicTransport.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vellox::platform {

// A QUIC stream in memory, for tests: what this side sends is kept and completed at once, the
// test hands in what the peer sends and how the stream ends. Lives on the queue it was made for;
// like a real stream, no handler runs from inside the call that caused it.
class MemoryQuicStream final : public QuicStream {
public:
    MemoryQuicStream(SerialQueue& queue, int64_t id) : queue(queue), id_(id) {}

    int64_t id() const override { return id_; }
    void setStateHandler(QuicStateHandler handler) override { onState = std::move(handler); }
    void start() override;
    void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override;
    void send(std::vector<uint8_t> bytes, const QuicSendContext& context, bool isComplete,
              QuicSendCompletion completion) override;
    void cancel() override;

    // The peer's side.
    void deliver(std::vector<uint8_t> bytes);
    void finish();
    void fail(QuicError error);

    bool started() const { return started_; }
    bool cancelled() const { return cancelled_; }
    bool finishedSending() const { return finishedSending_; }
    const std::vector<std::vector<uint8_t>>& sent() const { return sent_; }

private:
    void answer();
    void report(QuicState state, std::optional<QuicError> error);

    SerialQueue& queue;
    int64_t id_;
    QuicStateHandler onState;
    ReceiveCompletion waiting;
    std::size_t minimum = 1;
    std::size_t maximum = 0;
    std::vector<uint8_t> inbox;
    bool complete = false;
    std::optional<QuicError> failure;
    bool started_ = false;
    bool cancelled_ = false;
    bool finishedSending_ = false;
    std::vector<std::vector<uint8_t>> sent_;
};

}  // namespace vellox::platform
