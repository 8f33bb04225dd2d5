#pragma once

// Internal to PlatformLinux: only its .cpp files include this header.

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/QuicTransport.h"
#include "PlatformLinux/SocketServiceClass.h"

namespace vellox::platform {

class NgtcpConnection;
class TlsCredentials;
class UdpEndpoint;

// Accepts connections on one UDP socket. Lives on its queue.
//
// A connection is handed to the application only once its handshake is done and the verify
// handler has accepted the peer; until then the listener holds it. Handshakes in progress are
// capped in all and per source address, and once a few are under way a client must first prove
// its address by answering a Retry, so a flood of first packets costs a bounded amount of memory
// and never takes the application's connection slots.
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
    // Why the socket's packets could not be marked for the route's service class; nothing when
    // they were.
    const std::optional<ServiceClassFailure>& serviceClassFailure() const { return markFailure; }

private:
    void reportState(QuicState state);
    void accept(const sockaddr* from, socklen_t length, const uint8_t* data, std::size_t size);
    void sendRetry(const sockaddr* from, socklen_t length, uint32_t version,
                   const uint8_t* clientScid, std::size_t clientScidLength, const uint8_t* dcid,
                   std::size_t dcidLength);
    void admit(NgtcpConnection* connection, bool admitted);
    std::size_t handshakesFrom(const std::string& host) const;

    SerialQueue& queue;
    QuicOptions options;
    QuicClientVerifyHandler verify;
    std::shared_ptr<TlsCredentials> credentials;
    std::shared_ptr<UdpEndpoint> endpoint;
    QuicStateHandler stateHandler;
    std::function<void(std::shared_ptr<QuicConnection>)> newConnectionHandler;
    bool started = false;
    bool cancelled = false;
    std::optional<ServiceClassFailure> markFailure;

    struct Handshake {
        std::shared_ptr<NgtcpConnection> connection;
        std::string host;
    };
    // Connections whose handshake is under way, not yet handed to the application.
    std::map<NgtcpConnection*, Handshake> handshakes;
    // The key of this listener's Retry tokens; a token outlives neither the listener nor a restart.
    std::array<uint8_t, 32> tokenSecret{};
};

}  // namespace vellox::platform
