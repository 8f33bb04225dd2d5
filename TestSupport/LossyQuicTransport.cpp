#include "TestSupport/LossyQuicTransport.h"

#include <utility>

namespace vellox::ipadsim {

namespace {

class LossyFlow final : public platform::QuicDatagramFlow {
public:
    LossyFlow(std::shared_ptr<platform::QuicDatagramFlow> inner,
              std::shared_ptr<LossyQuicTransport::Loss> loss, platform::SerialQueue& queue)
        : inner(std::move(inner)), loss(std::move(loss)), queue(queue) {}

    void setStateHandler(platform::QuicStateHandler handler) override {
        inner->setStateHandler(std::move(handler));
    }
    void start() override { inner->start(); }
    void setReceiveHandler(ReceiveHandler handler) override {
        inner->setReceiveHandler(std::move(handler));
    }
    void send(std::vector<uint8_t> datagram, const platform::QuicSendContext& context,
              platform::QuicSendCompletion completion) override {
        if (loss->pending > 0) {
            // Handed to the network and lost there: the send itself went well.
            --loss->pending;
            ++loss->lost;
            queue.post([completion = std::move(completion)] { completion(std::nullopt); });
            return;
        }
        inner->send(std::move(datagram), context, std::move(completion));
    }
    std::size_t maximumDatagramSize() const override { return inner->maximumDatagramSize(); }
    void cancel() override { inner->cancel(); }

private:
    std::shared_ptr<platform::QuicDatagramFlow> inner;
    std::shared_ptr<LossyQuicTransport::Loss> loss;
    platform::SerialQueue& queue;
};

class LossyConnection final : public platform::QuicConnection {
public:
    LossyConnection(std::shared_ptr<platform::QuicConnection> inner,
                    std::shared_ptr<LossyQuicTransport::Loss> loss, platform::SerialQueue& queue)
        : inner(std::move(inner)), loss(std::move(loss)), queue(queue) {}

    void setStateHandler(platform::QuicStateHandler handler) override {
        inner->setStateHandler(std::move(handler));
    }
    void setNewStreamHandler(
        std::function<void(std::shared_ptr<platform::QuicStream>)> handler) override {
        inner->setNewStreamHandler(std::move(handler));
    }
    void start() override { inner->start(); }
    void cancel() override { inner->cancel(); }
    std::shared_ptr<platform::QuicStream> openStream() override { return inner->openStream(); }
    std::shared_ptr<platform::QuicDatagramFlow> openDatagramFlow() override {
        auto flow = inner->openDatagramFlow();
        if (!flow) return nullptr;
        return std::make_shared<LossyFlow>(std::move(flow), loss, queue);
    }
    std::vector<std::vector<uint8_t>> peerCertificateChain() const override {
        return inner->peerCertificateChain();
    }
    uint16_t tlsVersion() const override { return inner->tlsVersion(); }
    bool earlyDataAccepted() const override { return inner->earlyDataAccepted(); }
    std::string applicationProtocol() const override { return inner->applicationProtocol(); }
    std::optional<std::vector<uint8_t>> exportKeyingMaterial(std::string_view label,
                                                             std::span<const uint8_t> context,
                                                             std::size_t length) const override {
        return inner->exportKeyingMaterial(label, context, length);
    }
    std::optional<platform::QuicPath> currentPath() const override { return inner->currentPath(); }
    platform::QuicTransferReport transferReport() const override { return inner->transferReport(); }

private:
    std::shared_ptr<platform::QuicConnection> inner;
    std::shared_ptr<LossyQuicTransport::Loss> loss;
    platform::SerialQueue& queue;
};

}  // namespace

LossyQuicTransport::LossyQuicTransport(std::shared_ptr<platform::QuicTransport> inner)
    : inner(std::move(inner)) {}

std::shared_ptr<platform::QuicListener>
LossyQuicTransport::makeListener(const platform::QuicListenerParameters& parameters,
                                 platform::SerialQueue& queue) {
    return inner->makeListener(parameters, queue);
}

std::shared_ptr<platform::QuicConnection>
LossyQuicTransport::makeConnection(const platform::QuicClientParameters& parameters,
                                   platform::SerialQueue& queue) {
    return std::make_shared<LossyConnection>(inner->makeConnection(parameters, queue), loss, queue);
}

}  // namespace vellox::ipadsim
