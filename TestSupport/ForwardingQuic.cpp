/*
 * Passes calls on a datagram flow or a connection straight to the wrapped object, so tests can
 * change one behaviour and keep the rest real. Handlers are moved into the inner object, so events
 * reach the caller from there without passing through the wrapper. The exception is opening a
 * datagram flow, whose result goes through the wrapping function first. No call checks the inner
 * pointer, so both classes must be built around a non-null object.
 */
#include "TestSupport/ForwardingQuic.h"

#include <utility>

namespace vellox::ipadsim {

void ForwardingQuicDatagramFlow::setStateHandler(platform::QuicStateHandler handler) {
    inner->setStateHandler(std::move(handler));
}

void ForwardingQuicDatagramFlow::start() {
    inner->start();
}

void ForwardingQuicDatagramFlow::setReceiveHandler(ReceiveHandler handler) {
    inner->setReceiveHandler(std::move(handler));
}

// A derived flow that overrides this sees each datagram before the inner flow does; one that
// swallows a datagram takes over the completion as well.
void ForwardingQuicDatagramFlow::send(std::vector<uint8_t> datagram,
                                      const platform::QuicSendContext& context,
                                      platform::QuicSendCompletion completion) {
    inner->send(std::move(datagram), context, std::move(completion));
}

std::size_t ForwardingQuicDatagramFlow::maximumDatagramSize() const {
    return inner->maximumDatagramSize();
}

void ForwardingQuicDatagramFlow::cancel() {
    inner->cancel();
}

void ForwardingQuicConnection::setStateHandler(platform::QuicStateHandler handler) {
    inner->setStateHandler(std::move(handler));
}

void ForwardingQuicConnection::setNewStreamHandler(
    std::function<void(std::shared_ptr<platform::QuicStream>)> handler) {
    inner->setNewStreamHandler(std::move(handler));
}

void ForwardingQuicConnection::start() {
    inner->start();
}

void ForwardingQuicConnection::cancel() {
    inner->cancel();
}

// Streams come back as the inner connection's own objects, so stream traffic can't be intercepted
// here.
std::shared_ptr<platform::QuicStream> ForwardingQuicConnection::openStream() {
    return inner->openStream();
}

std::shared_ptr<platform::QuicDatagramFlow> ForwardingQuicConnection::openDatagramFlow() {
    auto flow = inner->openDatagramFlow();
    // Checked before wrapping, so the wrapping function is never given a null flow and the caller
    // still sees the failure as null.
    if (!flow) return nullptr;
    return wrapFlow(std::move(flow));
}

std::vector<std::vector<uint8_t>> ForwardingQuicConnection::peerCertificateChain() const {
    return inner->peerCertificateChain();
}

uint16_t ForwardingQuicConnection::tlsVersion() const {
    return inner->tlsVersion();
}

bool ForwardingQuicConnection::earlyDataAccepted() const {
    return inner->earlyDataAccepted();
}

std::string ForwardingQuicConnection::applicationProtocol() const {
    return inner->applicationProtocol();
}

std::optional<std::vector<uint8_t>> ForwardingQuicConnection::exportKeyingMaterial(
    std::string_view label, std::span<const uint8_t> context, std::size_t length) const {
    return inner->exportKeyingMaterial(label, context, length);
}

std::optional<platform::QuicPath> ForwardingQuicConnection::currentPath() const {
    return inner->currentPath();
}

platform::QuicTransferReport ForwardingQuicConnection::transferReport() const {
    return inner->transferReport();
}

}  // namespace vellox::ipadsim
