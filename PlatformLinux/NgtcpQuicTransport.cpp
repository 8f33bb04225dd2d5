/*
 * Opens QUIC listeners and client connections over UDP sockets, and passes on the first report
 * that a socket could not be marked with its service class. The client path turns a numeric
 * address into a bound, marked and connected socket, wraps it in an endpoint and gives that to the
 * connection. A bad address or a failed connect throws, while a failed marking does not stop the
 * link.
 */
#include "PlatformLinux/NgtcpQuicTransport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PlatformLinux/NgtcpConnection.h"
#include "PlatformLinux/NgtcpListener.h"
#include "PlatformLinux/NgtcpSupport.h"
#include "PlatformLinux/SocketServiceClass.h"
#include "PlatformLinux/TlsCredentials.h"
#include "PlatformLinux/UdpEndpoint.h"

namespace vellox::platform {

std::shared_ptr<QuicListener>
NgtcpQuicTransport::makeListener(const QuicListenerParameters& parameters, SerialQueue& queue) {
    auto listener = std::make_shared<NgtcpListener>(queue, parameters);
    markFailed(listener->serviceClassFailure());
    return listener;
}

void NgtcpQuicTransport::markFailed(const std::optional<ServiceClassFailure>& failure) {
    // The test order matters: a marked socket leaves the flag unset, and the exchange lets one
    // caller through even when two fail at once. With no handler set, the flag is still spent.
    if (!failure || markFailureSaid.exchange(true) || !onMarkFailure) return;
    onMarkFailure(failure->sentence());
}

std::shared_ptr<QuicConnection>
NgtcpQuicTransport::makeConnection(const QuicClientParameters& parameters, SerialQueue& queue) {
    auto [address, length] = numericAddress(parameters.host, parameters.port);
    const auto* remote = reinterpret_cast<const sockaddr*>(&address);
    // Zeroed apart from the family, so the bind asks for the wildcard address and a port of the
    // kernel's choosing.
    sockaddr_storage local{};
    local.ss_family = remote->sa_family;
    socklen_t localLength =
        remote->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    int fd = openUdpSocket(reinterpret_cast<sockaddr*>(&local), localLength);
    markFailed(markServiceClass(fd, parameters.route.serviceClass));
    // Connected, so the kernel fixes our local address and drops packets from anyone else.
    if (::connect(fd, remote, length) != 0) {
        std::string text = errnoText("connect");
        ::close(fd);
        // No endpoint holds the descriptor at this point, which is why it is closed here before
        // throwing.
        throw QuicTransportError(text);
    }
    auto endpoint = std::make_shared<UdpEndpoint>(queue, fd);
    endpoint->startReading();
    auto credentials = std::make_shared<TlsCredentials>(parameters.identity);
    auto connection = std::make_shared<NgtcpConnection>(queue, endpoint, false, parameters.options,
                                                        credentials, parameters.verify);
    connection->setUpClient(remote, length);
    return connection;
}

}  // namespace vellox::platform
