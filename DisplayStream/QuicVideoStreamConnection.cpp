/*
 * Wraps a QUIC stream that may be touched on the link's queue alone. A call posts to that queue,
 * and the stream's callback comes back through `answer`, which posts the result to the queue given
 * to start. Because the link's queue is serial, start, receive, send and cancel reach the stream
 * in the order they were called. Both directions share one Shared object, which can outlive the
 * connection while posted tasks still hold it.
 */
#include "DisplayStream/QuicVideoStreamConnection.h"

#include <atomic>

namespace vellox::display {

struct QuicVideoStreamConnection::Shared {
    std::shared_ptr<platform::QuicStream> stream;
    platform::SerialQueue& linkQueue;
    platform::SerialQueue* queue = nullptr;  // set once by start, before any answer
    std::atomic<bool> alive{true};

    Shared(std::shared_ptr<platform::QuicStream> stream, platform::SerialQueue& linkQueue)
        : stream(std::move(stream)), linkQueue(linkQueue) {}

    // Runs the answer on the owner's queue unless the connection has been dropped meanwhile. The
    // task holds this state alive.
    void answer(std::function<void()> task) {
        // Before start there is no queue to answer on, so the answer is dropped. The flag is
        // tested again inside the task, since the owner may go away between the post and the run.
        if (!alive || !queue) return;
        queue->post([this, task = std::move(task)] {
            if (alive) task();
        });
    }
};

QuicVideoStreamConnection::QuicVideoStreamConnection(std::shared_ptr<platform::QuicStream> stream,
                                                     platform::SerialQueue& linkQueue)
    : shared(std::make_shared<Shared>(std::move(stream), linkQueue)) {}

QuicVideoStreamConnection::~QuicVideoStreamConnection() {
    // Cleared before the cancel is posted, so the state change that the cancel causes no longer
    // reaches the owner.
    shared->alive = false;
    // The copy of the pointer keeps the stream alive until the link's queue has run the cancel.
    shared->linkQueue.post([shared = shared] { shared->stream->cancel(); });
}

void QuicVideoStreamConnection::start(platform::SerialQueue& queue,
                                      std::function<void(State)> onState) {
    // Stored before the post, so that handlers running on the link's queue find it set.
    shared->queue = &queue;
    shared->linkQueue.post([shared = shared, onState = std::move(onState)] {
        shared->stream->setStateHandler(
            [weak = std::weak_ptr<Shared>(shared), onState](platform::QuicState state,
                                                            std::optional<platform::QuicError>) {
                auto self = weak.lock();
                if (!self) return;
                State mapped;
                switch (state) {
                case platform::QuicState::ready: mapped.kind = State::Kind::ready; break;
                case platform::QuicState::failed: mapped.kind = State::Kind::failed; break;
                case platform::QuicState::cancelled: mapped.kind = State::Kind::cancelled; break;
                // These two states are not an outcome yet, so the owner hears nothing until ready,
                // failed or cancelled.
                case platform::QuicState::setup:
                case platform::QuicState::waiting: return;
                }
                self->answer([self, onState, mapped] { onState(mapped); });
            });
        shared->stream->start();
    });
}

void QuicVideoStreamConnection::receive(std::size_t minimum, std::size_t maximum,
                                        std::function<void(Received)> completion) {
    shared->linkQueue.post([shared = shared, minimum, maximum,
                            completion = std::move(completion)]() mutable {
        shared->stream->receive(
            minimum, maximum,
            [weak = std::weak_ptr<Shared>(shared),
             completion = std::move(completion)](std::vector<uint8_t> bytes, bool complete,
                                                 std::optional<platform::QuicError> error) mutable {
                auto self = weak.lock();
                if (!self) return;
                // QUIC errors are flattened to -1; the owner learns that the read failed, not why.
                Received received{std::move(bytes), complete,
                                  error ? std::optional<int32_t>(-1) : std::nullopt};
                self->answer([self, completion, received] { completion(received); });
            });
    });
}

void QuicVideoStreamConnection::send(std::vector<uint8_t> bytes, SendCompletion completion) {
    shared->linkQueue.post(
        [shared = shared, bytes = std::move(bytes), completion = std::move(completion)]() mutable {
            shared->stream->send(
                std::move(bytes), platform::QuicSendContext{"video", 0, 0.5}, false,
                [weak = std::weak_ptr<Shared>(shared),
                 completion = std::move(completion)](std::optional<platform::QuicError> error) {
                    auto self = weak.lock();
                    // A send without a completion still goes out, it just posts no answer.
                    if (!self || !completion) return;
                    const std::optional<int32_t> code =
                        error ? std::optional<int32_t>(-1) : std::nullopt;
                    self->answer([self, completion, code] { completion(code); });
                });
        });
}

// Unlike the destructor this leaves `alive` set, so the cancelled state is still answered to the
// owner.
void QuicVideoStreamConnection::cancel() {
    shared->linkQueue.post([shared = shared] { shared->stream->cancel(); });
}

}  // namespace vellox::display
