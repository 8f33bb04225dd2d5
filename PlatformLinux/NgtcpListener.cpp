#include "PlatformLinux/NgtcpListener.h"

#include <ngtcp2/ngtcp2.h>

#include "PlatformLinux/NgtcpConnection.h"
#include "PlatformLinux/NgtcpSupport.h"
#include "PlatformLinux/TlsCredentials.h"
#include "PlatformLinux/UdpEndpoint.h"

namespace vellox::platform {

NgtcpListener::NgtcpListener(SerialQueue& queue, const QuicListenerParameters& parameters)
    : queue(queue), options(parameters.options), verify(parameters.verify),
      credentials(std::make_shared<TlsCredentials>(parameters.identity)) {
    auto [address, length] = numericAddress(parameters.host, parameters.port);
    int fd = openUdpSocket(reinterpret_cast<sockaddr*>(&address), length);
    endpoint = std::make_shared<UdpEndpoint>(queue, fd);
    endpoint->startReading();
}

NgtcpListener::~NgtcpListener() {
    if (endpoint) endpoint->onUnknown = nullptr;
}

void NgtcpListener::start() {
    if (started || cancelled) return;
    started = true;
    std::weak_ptr<NgtcpListener> weak = weak_from_this();
    endpoint->onUnknown = [weak](const sockaddr* from, socklen_t length, const uint8_t* data,
                                 std::size_t size) {
        if (auto self = weak.lock()) self->accept(from, length, data, size);
    };
    reportState(QuicState::ready);
}

void NgtcpListener::cancel() {
    if (cancelled) return;
    cancelled = true;
    endpoint->onUnknown = nullptr;
    reportState(QuicState::cancelled);
}

uint16_t NgtcpListener::port() const {
    return addressPort(reinterpret_cast<const sockaddr*>(&endpoint->local));
}

void NgtcpListener::reportState(QuicState state) {
    std::weak_ptr<NgtcpListener> weak = weak_from_this();
    queue.post([weak, state] {
        if (auto self = weak.lock()) {
            if (self->stateHandler) self->stateHandler(state, std::nullopt);
        }
    });
}

void NgtcpListener::accept(const sockaddr* from, socklen_t length, const uint8_t* data,
                           std::size_t size) {
    ngtcp2_pkt_hd header{};
    if (ngtcp2_accept(&header, data, size) != 0) return;  // not a client's first Initial
    auto connection =
        std::make_shared<NgtcpConnection>(queue, endpoint, true, options, credentials, verify);
    if (!connection->setUpServer(from, length, header)) return;
    connection->onPacket(from, length, data, size);
    if (connection->isFinished()) return;
    std::weak_ptr<NgtcpListener> weak = weak_from_this();
    queue.post([weak, connection] {
        auto self = weak.lock();
        if (self && self->newConnectionHandler) {
            self->newConnectionHandler(connection);
        } else {
            connection->cancel();
        }
    });
}

}  // namespace vellox::platform
