#pragma once

#include <memory>

#include "Platform/QuicTransport.h"

namespace vellox::platform {

// QUIC over UDP sockets with ngtcp2 and TLS 1.3 with GnuTLS. Sockets are read through the queue's
// read sources and ngtcp2's timers run on the queue's one-shot timers, so a ManualQueue drives a
// whole exchange over loopback in virtual time.
class NgtcpQuicTransport final : public QuicTransport {
public:
    std::shared_ptr<QuicListener> makeListener(const QuicListenerParameters& parameters,
                                               SerialQueue& queue) override;
    std::shared_ptr<QuicConnection> makeConnection(const QuicClientParameters& parameters,
                                                   SerialQueue& queue) override;
};

}  // namespace vellox::platform
