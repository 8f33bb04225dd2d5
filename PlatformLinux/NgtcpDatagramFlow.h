#pragma once

// Internal to PlatformLinux: only its .cpp files include this header.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/QuicTransport.h"

namespace vellox::platform {

class NgtcpConnection;

class NgtcpDatagramFlow final : public QuicDatagramFlow,
                                public std::enable_shared_from_this<NgtcpDatagramFlow> {
public:
    NgtcpDatagramFlow(std::weak_ptr<NgtcpConnection> connection, SerialQueue& queue)
        : connection(std::move(connection)), queue(queue) {}
    ~NgtcpDatagramFlow() override;

    void setStateHandler(QuicStateHandler handler) override { stateHandler = std::move(handler); }
    void start() override;
    void receive(ReceiveCompletion completion) override;
    void send(std::vector<uint8_t> datagram, const QuicSendContext& context,
              QuicSendCompletion completion) override;
    std::size_t maximumDatagramSize() const override;
    void cancel() override;

    void received(std::vector<uint8_t> datagram);
    void connectionFinished(const std::optional<QuicError>& error);

private:
    void deliver();

    std::weak_ptr<NgtcpConnection> connection;
    SerialQueue& queue;
    QuicStateHandler stateHandler;
    bool started = false;
    bool cancelled = false;
    std::optional<QuicError> failure;
    std::deque<std::vector<uint8_t>> inbound;
    ReceiveCompletion pendingReceive;
    bool deliverPosted = false;
};

}  // namespace vellox::platform
