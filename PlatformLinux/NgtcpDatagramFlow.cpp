#include "PlatformLinux/NgtcpDatagramFlow.h"

#include "PlatformLinux/NgtcpConnection.h"
#include "PlatformLinux/NgtcpSupport.h"

namespace vellox::platform {

NgtcpDatagramFlow::~NgtcpDatagramFlow() {
    if (auto owner = connection.lock()) owner->datagramFlowGone();
}

std::size_t NgtcpDatagramFlow::maximumDatagramSize() const {
    auto owner = connection.lock();
    return owner && !cancelled ? owner->maximumDatagramSize() : 0;
}

void NgtcpDatagramFlow::start() {
    if (started) return;
    started = true;
    auto owner = connection.lock();
    QuicState state = QuicState::ready;
    std::optional<QuicError> stateError;
    if (!owner || owner->isFinished()) {
        state = QuicState::failed;
        stateError =
            owner && owner->finalError() ? owner->finalError() : QuicError{"connection closed"};
    }
    std::weak_ptr<NgtcpDatagramFlow> weak = weak_from_this();
    queue.post([weak, state, stateError] {
        if (auto self = weak.lock()) {
            if (self->stateHandler) self->stateHandler(state, stateError);
        }
    });
}

void NgtcpDatagramFlow::receive(ReceiveCompletion completion) {
    if (pendingReceive) {
        queue.post([completion = std::move(completion)] {
            completion({}, QuicError{"a receive is already waiting"});
        });
        return;
    }
    pendingReceive = std::move(completion);
    deliver();
}

void NgtcpDatagramFlow::deliver() {
    if (deliverPosted || !pendingReceive) return;
    deliverPosted = true;
    std::weak_ptr<NgtcpDatagramFlow> weak = weak_from_this();
    queue.post([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->deliverPosted = false;
        if (!self->pendingReceive) return;
        if (!self->inbound.empty()) {
            auto datagram = std::move(self->inbound.front());
            self->inbound.pop_front();
            auto completion = std::move(self->pendingReceive);
            self->pendingReceive = nullptr;
            completion(std::move(datagram), std::nullopt);
        } else if (self->failure) {
            auto completion = std::move(self->pendingReceive);
            self->pendingReceive = nullptr;
            completion({}, self->failure);
        }
    });
}

void NgtcpDatagramFlow::received(std::vector<uint8_t> datagram) {
    if (cancelled || failure) return;
    if (inbound.size() >= maxQueuedDatagrams) inbound.pop_front();  // the oldest is the stalest
    inbound.push_back(std::move(datagram));
    deliver();
}

void NgtcpDatagramFlow::send(std::vector<uint8_t> datagram, const QuicSendContext& context,
                             QuicSendCompletion completion) {
    auto owner = connection.lock();
    std::optional<QuicError> refusal;
    if (cancelled) {
        refusal = QuicError{"datagram flow cancelled"};
    } else if (failure) {
        refusal = failure;
    } else if (!owner || owner->isFinished()) {
        refusal = QuicError{"connection closed"};
    } else if (datagram.size() > owner->maximumDatagramSize()) {
        // Checked here: ngtcp2 cannot tell a datagram too large for any packet from one that
        // waits for congestion room.
        refusal = QuicError{"datagram too large"};
    }
    if (refusal) {
        queue.post([completion = std::move(completion), refusal] {
            if (completion) completion(refusal);
        });
        return;
    }
    uint64_t deadline = context.expirationNanos ? queue.now() + context.expirationNanos : 0;
    owner->queueDatagram(PendingDatagram{std::move(datagram), deadline, std::move(completion)});
}

void NgtcpDatagramFlow::connectionFinished(const std::optional<QuicError>& why) {
    if (cancelled || failure) return;
    failure = why ? *why : QuicError{"connection cancelled"};
    deliver();
    if (started) {
        std::weak_ptr<NgtcpDatagramFlow> weak = weak_from_this();
        queue.post([weak, error = *failure] {
            if (auto self = weak.lock()) {
                if (self->stateHandler) self->stateHandler(QuicState::failed, error);
            }
        });
    }
}

void NgtcpDatagramFlow::cancel() {
    if (cancelled) return;
    cancelled = true;
    failure = QuicError{"datagram flow cancelled"};
    deliver();
    if (auto owner = connection.lock()) owner->datagramFlowGone();
    std::weak_ptr<NgtcpDatagramFlow> weak = weak_from_this();
    queue.post([weak] {
        if (auto self = weak.lock()) {
            if (self->stateHandler) self->stateHandler(QuicState::cancelled, std::nullopt);
        }
    });
}

}  // namespace vellox::platform
