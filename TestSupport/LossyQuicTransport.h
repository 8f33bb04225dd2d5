#pragma once

#include "Platform/QuicTransport.h"

#include <cstdint>
#include <memory>

namespace vellox::ipadsim {

// A client's side of a real QUIC transport whose datagrams can be lost on the way out: the next
// `lose` datagrams any of its connections sends are counted as sent and never leave. Streams and
// listeners pass through unchanged. Lives on the queue its connections were made on.
class LossyQuicTransport final : public platform::QuicTransport {
public:
    struct Loss {
        int pending = 0;  // datagrams still to lose
        int lost = 0;     // datagrams lost so far
    };

    explicit LossyQuicTransport(std::shared_ptr<platform::QuicTransport> inner);

    std::shared_ptr<platform::QuicListener>
    makeListener(const platform::QuicListenerParameters& parameters,
                 platform::SerialQueue& queue) override;
    std::shared_ptr<platform::QuicConnection>
    makeConnection(const platform::QuicClientParameters& parameters,
                   platform::SerialQueue& queue) override;

    void loseNext(int datagrams) { loss->pending += datagrams; }
    const Loss& losses() const { return *loss; }

private:
    std::shared_ptr<platform::QuicTransport> inner;
    std::shared_ptr<Loss> loss = std::make_shared<Loss>();
};

}  // namespace vellox::ipadsim
