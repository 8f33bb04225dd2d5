#pragma once

#include "Platform/QuicTransport.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::ipadsim {

// A datagram flow that hands every call to another one; a test's flow derives from it and
// replaces only what it changes (its sends, say).
class ForwardingQuicDatagramFlow : public platform::QuicDatagramFlow {
public:
    explicit ForwardingQuicDatagramFlow(std::shared_ptr<platform::QuicDatagramFlow> inner)
        : inner(std::move(inner)) {}

    void setStateHandler(platform::QuicStateHandler handler) override;
    void start() override;
    void setReceiveHandler(ReceiveHandler handler) override;
    void send(std::vector<uint8_t> datagram, const platform::QuicSendContext& context,
              platform::QuicSendCompletion completion) override;
    std::size_t maximumDatagramSize() const override;
    void cancel() override;

protected:
    const std::shared_ptr<platform::QuicDatagramFlow> inner;
};

// A connection that hands every call to another one, except that the datagram flow it opens is
// the one `wrapFlow` makes of the inner connection's: a test's hand on what a client sends.
class ForwardingQuicConnection final : public platform::QuicConnection {
public:
    using WrapFlow = std::function<std::shared_ptr<platform::QuicDatagramFlow>(
        std::shared_ptr<platform::QuicDatagramFlow>)>;

    ForwardingQuicConnection(std::shared_ptr<platform::QuicConnection> inner, WrapFlow wrapFlow)
        : inner(std::move(inner)), wrapFlow(std::move(wrapFlow)) {}

    void setStateHandler(platform::QuicStateHandler handler) override;
    void setNewStreamHandler(
        std::function<void(std::shared_ptr<platform::QuicStream>)> handler) override;
    void start() override;
    void cancel() override;
    std::shared_ptr<platform::QuicStream> openStream() override;
    // Nothing when the inner connection opens none.
    std::shared_ptr<platform::QuicDatagramFlow> openDatagramFlow() override;
    std::vector<std::vector<uint8_t>> peerCertificateChain() const override;
    uint16_t tlsVersion() const override;
    bool earlyDataAccepted() const override;
    std::string applicationProtocol() const override;
    std::optional<std::vector<uint8_t>> exportKeyingMaterial(std::string_view label,
                                                             std::span<const uint8_t> context,
                                                             std::size_t length) const override;
    std::optional<platform::QuicPath> currentPath() const override;
    platform::QuicTransferReport transferReport() const override;

private:
    std::shared_ptr<platform::QuicConnection> inner;
    WrapFlow wrapFlow;
};

}  // namespace vellox::ipadsim
