#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/QuicTransport.h"
#include "PlatformLinux/SocketServiceClass.h"

namespace vellox::platform {

// QUIC over UDP sockets with ngtcp2 and TLS 1.3 with GnuTLS. Sockets are read through the queue's
// read sources and ngtcp2's timers run on the queue's one-shot timers, so a ManualQueue drives a
// whole exchange over loopback in virtual time.
//
// Sockets are marked for the route's service class. A socket that cannot be marked still carries
// the link; the first such failure is handed to onMarkFailure, later ones are not.
class NgtcpQuicTransport final : public QuicTransport {
public:
    using MarkFailureHandler = std::function<void(const std::string& text)>;

    NgtcpQuicTransport() = default;
    explicit NgtcpQuicTransport(MarkFailureHandler onMarkFailure)
        : onMarkFailure(std::move(onMarkFailure)) {}

    std::shared_ptr<QuicListener> makeListener(const QuicListenerParameters& parameters,
                                               SerialQueue& queue) override;
    std::shared_ptr<QuicConnection> makeConnection(const QuicClientParameters& parameters,
                                                   SerialQueue& queue) override;

private:
    void markFailed(const std::optional<ServiceClassFailure>& failure);

    MarkFailureHandler onMarkFailure;
    std::atomic<bool> markFailureSaid{false};
};

}  // namespace vellox::platform
