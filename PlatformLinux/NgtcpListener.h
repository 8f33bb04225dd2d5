#pragma once

// Internal to PlatformLinux: only its .cpp files include this header.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/QuicTransport.h"

namespace vellox::platform {

class TlsCredentials;
class UdpEndpoint;

// Accepts connections on one UDP socket. Lives on its queue.
class NgtcpListener final : public QuicListener,
                            public std::enable_shared_from_this<NgtcpListener> {
public:
    NgtcpListener(SerialQueue& queue, const QuicListenerParameters& parameters);
    ~NgtcpListener() override;

    void setStateHandler(QuicStateHandler handler) override { stateHandler = std::move(handler); }
    void
    setNewConnectionHandler(std::function<void(std::shared_ptr<QuicConnection>)> handler) override {
        newConnectionHandler = std::move(handler);
    }
    void start() override;
    void cancel() override;
    uint16_t port() const override;

private:
    void reportState(QuicState state);
    void accept(const sockaddr* from, socklen_t length, const uint8_t* data, std::size_t size);

    SerialQueue& queue;
    QuicOptions options;
    QuicVerifyHandler verify;
    std::shared_ptr<TlsCredentials> credentials;
    std::shared_ptr<UdpEndpoint> endpoint;
    QuicStateHandler stateHandler;
    std::function<void(std::shared_ptr<QuicConnection>)> newConnectionHandler;
    bool started = false;
    bool cancelled = false;
};

}  // namespace vellox::platform
