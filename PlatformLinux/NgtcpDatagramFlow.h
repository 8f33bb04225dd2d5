#pragma once

// Internal to PlatformLinux: only its .cpp files include this header.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/QuicTransport.h"

namespace vellox::platform {

class NgtcpConnection;

// Arriving datagrams are copied into kept buffers that are used again, so that a flow in steady
// state allocates nothing per datagram: the connection copies each one in from its ngtcp2
// callback and, once ngtcp2 has returned, has the flow hand what it keeps to the receive handler.
class NgtcpDatagramFlow final : public QuicDatagramFlow,
                                public std::enable_shared_from_this<NgtcpDatagramFlow> {
public:
    NgtcpDatagramFlow(std::weak_ptr<NgtcpConnection> connection, SerialQueue& queue);
    ~NgtcpDatagramFlow() override;

    void setStateHandler(QuicStateHandler handler) override { stateHandler = std::move(handler); }
    void start() override;
    void setReceiveHandler(ReceiveHandler handler) override;
    void send(std::vector<uint8_t> datagram, const QuicSendContext& context,
              QuicSendCompletion completion) override;
    std::size_t maximumDatagramSize() const override;
    void cancel() override;

    // Keeps a copy of an arriving datagram (the oldest kept one makes room when all are taken).
    // behindStreamBytes: stream bytes read before it (even earlier in the same packet) still wait
    // for their posted turn.
    void received(const uint8_t* data, std::size_t length, bool behindStreamBytes);
    // Hands the kept datagrams to the receive handler, in order: called by the connection once
    // ngtcp2 has returned. Those that came before any waiting stream bytes go now; from the first
    // that came behind them, or while a delivery of the flow's own is posted, they follow in a
    // posted turn, so that what arrived earlier is always handed over first.
    void deliverArrived();
    // The peer closed the connection: every kept datagram goes to the receive handler now, before
    // the close is told anywhere. Those that came behind stream bytes go too: the bytes go with
    // the connection (its streams hand on nothing more), so no order is left to keep.
    void peerClosed();
    void connectionFinished(const std::optional<QuicError>& error);

private:
    // aheadOnly: stops at the first datagram that came behind stream bytes.
    void deliver(bool withFailure, bool aheadOnly = false);
    void postDelivery();

    std::weak_ptr<NgtcpConnection> connection;
    SerialQueue& queue;
    QuicStateHandler stateHandler;
    ReceiveHandler receiveHandler;
    uint64_t handlerGeneration = 0;  // changes whenever the handler is set
    bool started = false;
    bool cancelled = false;
    std::optional<QuicError> failure;
    bool failureDelivered = false;
    bool deliveryPosted = false;
    bool delivering = false;
    // A ring of kept datagrams; each slot's buffer is kept for the next datagram it takes.
    std::vector<std::vector<uint8_t>> kept;
    std::vector<bool> keptBehindStream;  // per slot, as given to received()
    std::size_t keptFirst = 0;
    std::size_t keptCount = 0;
    // The datagram being handed over: swapped out of its slot so the slot can take another.
    std::vector<uint8_t> inHand;
};

}  // namespace vellox::platform
