#pragma once

// Internal to PlatformLinux: only its .cpp files include this header.

#include <ngtcp2/ngtcp2.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/QuicTransport.h"

namespace vellox::platform {

class NgtcpConnection;

// One stream's buffers. Sent bytes stay here until the peer acknowledges them: ngtcp2 points into
// them for retransmission.
class NgtcpStream final : public QuicStream, public std::enable_shared_from_this<NgtcpStream> {
public:
    NgtcpStream(std::weak_ptr<NgtcpConnection> connection, SerialQueue& queue, int64_t id)
        : connection(std::move(connection)), queue(queue), streamId(id) {}

    int64_t id() const override { return streamId; }
    void setStateHandler(QuicStateHandler handler) override { stateHandler = std::move(handler); }
    void start() override;
    void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override;
    void send(std::vector<uint8_t> bytes, const QuicSendContext& context, bool isComplete,
              QuicSendCompletion completion) override;
    void cancel() override;

    // From the connection.
    void received(const uint8_t* data, std::size_t length, bool fin);
    void acknowledged(uint64_t end);
    void reset(std::string text);
    void closed();
    void connectionFinished(const std::optional<QuicError>& error);
    // Bytes are on their way to the reader in a posted turn.
    bool deliveryPending() const { return deliverPosted; }
    bool hasDataToWrite() const {
        return !done && (sentOffset < endOffset || (finQueued && !finSent));
    }
    // The unsent bytes as vectors into the kept chunks; fin when they end the stream.
    std::size_t unsent(ngtcp2_vec* vectors, std::size_t capacity, bool& fin) const;
    void wrote(std::size_t length, bool fin);

private:
    struct Chunk {
        std::vector<uint8_t> bytes;
        uint64_t end = 0;  // stream offset just past this chunk
        QuicSendCompletion completion;
        bool isFin = false;
    };

    void deliver();
    // Drops bytes not yet read: a reset or failed stream's reads complete with its error.
    void discardInbound();
    void finishAll(const QuicError& error);
    void post(std::function<void()> task);

    std::weak_ptr<NgtcpConnection> connection;
    SerialQueue& queue;
    int64_t streamId;
    QuicStateHandler stateHandler;
    bool started = false;
    bool done = false;  // failed, reset or cancelled: no further reads or sends
    std::optional<QuicError> failure;

    std::deque<Chunk> chunks;  // not yet acknowledged, in order
    uint64_t ackedOffset = 0;
    uint64_t sentOffset = 0;
    uint64_t endOffset = 0;
    bool finQueued = false;
    bool finSent = false;
    std::size_t completedChunks = 0;  // chunks at the front whose completion has run

    std::deque<uint8_t> inbound;
    bool finReceived = false;
    bool completeDelivered = false;
    struct Read {
        std::size_t minimum;
        std::size_t maximum;
        ReceiveCompletion completion;
    };
    std::optional<Read> pendingRead;
    bool deliverPosted = false;
};

}  // namespace vellox::platform
