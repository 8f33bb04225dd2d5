/*
 * Drops a chosen number of outgoing datagrams while reporting them as sent. The transport, its
 * connections' wrapping functions and their flows share one loss counter, so a request for losses
 * also reaches flows already open.
 */
#include "TestSupport/LossyQuicTransport.h"

#include "TestSupport/ForwardingQuic.h"

#include <utility>

namespace vellox::ipadsim {

namespace {

class LossyFlow final : public ForwardingQuicDatagramFlow {
public:
    LossyFlow(std::shared_ptr<platform::QuicDatagramFlow> inner,
              std::shared_ptr<LossyQuicTransport::Loss> loss, platform::SerialQueue& queue)
        : ForwardingQuicDatagramFlow(std::move(inner)), loss(std::move(loss)), queue(queue) {}

    void send(std::vector<uint8_t> datagram, const platform::QuicSendContext& context,
              platform::QuicSendCompletion completion) override {
        // With pending at 2, three sends drop the first two, leaving pending 0 and lost raised by
        // 2, and the third goes to the inner flow.
        if (loss->pending > 0) {
            // Handed to the network and lost there: the send itself went well.
            --loss->pending;
            ++loss->lost;
            // Completes through the queue instead of from inside send; the empty optional reports
            // no error.
            queue.post([completion = std::move(completion)] { completion(std::nullopt); });
            return;
        }
        inner->send(std::move(datagram), context, std::move(completion));
    }

private:
    std::shared_ptr<LossyQuicTransport::Loss> loss;
    // Held by reference, so the queue must outlive the flow.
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
    return std::make_shared<ForwardingQuicConnection>(
        inner->makeConnection(parameters, queue),
        [loss = loss, &queue](std::shared_ptr<platform::QuicDatagramFlow> flow) {
            // Captures the shared counter, not the transport, so a connection can still open flows
            // after the transport is gone.
            return std::make_shared<LossyFlow>(std::move(flow), loss, queue);
        });
}

}  // namespace vellox::ipadsim
