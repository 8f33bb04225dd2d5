#include "PlatformLinux/NgtcpDatagramFlow.h"

#include "PlatformLinux/NgtcpConnection.h"
#include "PlatformLinux/NgtcpSupport.h"

#include <algorithm>
#include <utility>

namespace vellox::platform {

NgtcpDatagramFlow::NgtcpDatagramFlow(std::weak_ptr<NgtcpConnection> connection, SerialQueue& queue)
    : connection(std::move(connection)), queue(queue), kept(maxQueuedDatagrams),
      keptBehindStream(maxQueuedDatagrams, false) {}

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

void NgtcpDatagramFlow::setReceiveHandler(ReceiveHandler handler) {
    receiveHandler = std::move(handler);
    ++handlerGeneration;
    if (receiveHandler && (keptCount > 0 || (failure && !failureDelivered))) postDelivery();
}

void NgtcpDatagramFlow::deliverArrived() {
    if (keptCount == 0) return;
    if (!deliveryPosted) deliver(false, true);
    if (keptCount > 0 && receiveHandler) postDelivery();
}

void NgtcpDatagramFlow::peerClosed() {
    if (cancelled || failure || keptCount == 0) return;
    deliver(false);
}

void NgtcpDatagramFlow::postDelivery() {
    if (deliveryPosted) return;
    deliveryPosted = true;
    std::weak_ptr<NgtcpDatagramFlow> weak = weak_from_this();
    queue.post([weak] {
        if (auto self = weak.lock()) {
            self->deliveryPosted = false;
            self->deliver(true);
        }
    });
}

void NgtcpDatagramFlow::deliver(bool withFailure, bool aheadOnly) {
    // A handler that makes the connection read again gets its datagrams from the outer call.
    if (delivering) return;
    auto keep = shared_from_this();
    delivering = true;
    while (receiveHandler && (keptCount > 0 || (withFailure && failure && !failureDelivered))) {
        std::optional<QuicError> error;
        if (keptCount > 0) {
            if (aheadOnly && keptBehindStream[keptFirst]) break;
            std::swap(inHand, kept[keptFirst]);
            keptFirst = (keptFirst + 1) % kept.size();
            if (--keptCount == 0) keptFirst = 0;  // in steady state one slot does all the work
        } else {
            failureDelivered = true;
            inHand.clear();
            error = failure;
        }
        // Called from a local, so that the handler may replace or clear itself while it runs.
        uint64_t generation = handlerGeneration;
        ReceiveHandler handler = std::move(receiveHandler);
        receiveHandler = nullptr;
        handler(inHand, std::move(error));
        if (handlerGeneration == generation) receiveHandler = std::move(handler);
    }
    delivering = false;
    // A failure that came while the handler ran (it cancelled, or the connection ended) is told
    // in a turn of its own.
    if (receiveHandler && failure && !failureDelivered) postDelivery();
}

void NgtcpDatagramFlow::received(const uint8_t* data, std::size_t length, bool behindStreamBytes) {
    if (cancelled || failure) return;
    if (keptCount == kept.size()) {  // the oldest is the stalest
        keptFirst = (keptFirst + 1) % kept.size();
        --keptCount;
    }
    const std::size_t at = (keptFirst + keptCount) % kept.size();
    keptBehindStream[at] = behindStreamBytes;
    auto& slot = kept[at];
    // Room for any datagram a packet can carry, so the buffer is made once.
    if (slot.capacity() < length) slot.reserve(std::max(length, maxUdpPayload));
    slot.assign(data, data + length);
    ++keptCount;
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
    // Datagrams kept so far still reach the handler, then the failure.
    if (receiveHandler) postDelivery();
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
    keptCount = 0;  // what was not handed over yet is dropped; the handler hears of the cancel
    keptFirst = 0;
    if (receiveHandler) postDelivery();
    if (auto owner = connection.lock()) owner->datagramFlowGone();
    std::weak_ptr<NgtcpDatagramFlow> weak = weak_from_this();
    queue.post([weak] {
        if (auto self = weak.lock()) {
            if (self->stateHandler) self->stateHandler(QuicState::cancelled, std::nullopt);
        }
    });
}

}  // namespace vellox::platform
