/*
 * Plays a stream by matching one waiting read against an inbox of delivered bytes. receive(),
 * cancel() and the peer's calls change the state and then try answer(), which completes the read
 * if it can. Completions and state reports are posted on the queue, and a failure, once set, is
 * not cleared.
 */
#include "Platform/MemoryQuicStream.h"

#include <algorithm>

namespace vellox::platform {

void MemoryQuicStream::start() {
    started_ = true;
    report(failure ? QuicState::failed : QuicState::ready, failure);
}

void MemoryQuicStream::receive(std::size_t min, std::size_t max, ReceiveCompletion completion) {
    if (waiting) {
        queue.post([completion = std::move(completion)] {
            completion({}, false, QuicError{"a read is already waiting"});
        });
        return;
    }
    waiting = std::move(completion);
    // A minimum of 0 becomes 1, so an empty inbox leaves the read waiting instead of completing it
    // with no bytes.
    minimum = std::max<std::size_t>(min, 1);
    maximum = std::max<std::size_t>(max, 1);
    answer();
}

void MemoryQuicStream::send(std::vector<uint8_t> bytes, const QuicSendContext&, bool isComplete,
                            QuicSendCompletion completion) {
    std::optional<QuicError> error = failure;
    // After a cancel, sends report the cancellation even if the stream had failed before, while
    // reads keep the earlier error.
    if (cancelled_) error = QuicError{"stream cancelled"};
    if (!error) {
        sent_.push_back(std::move(bytes));
        finishedSending_ = finishedSending_ || isComplete;
    }
    if (completion) queue.post([completion = std::move(completion), error] { completion(error); });
}

void MemoryQuicStream::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    if (!failure) failure = QuicError{"stream cancelled"};
    answer();
    report(QuicState::cancelled, std::nullopt);
}

void MemoryQuicStream::deliver(std::vector<uint8_t> bytes) {
    inbox.insert(inbox.end(), bytes.begin(), bytes.end());
    answer();
}

void MemoryQuicStream::finish() {
    complete = true;
    answer();
}

void MemoryQuicStream::fail(QuicError error) {
    failure = error;
    answer();
    report(QuicState::failed, std::move(error));
}

void MemoryQuicStream::answer() {
    if (!waiting) return;
    // Checked before the inbox, so unread bytes are not handed over once the stream has failed.
    if (failure) {
        queue.post([done = std::move(waiting), error = *failure] { done({}, false, error); });
        // A moved-from function may still test as set, so it is emptied here to let the next
        // receive() in.
        waiting = nullptr;
        return;
    }
    if (inbox.size() < minimum && !complete) return;
    const std::size_t count = std::min(inbox.size(), maximum);
    std::vector<uint8_t> bytes(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(count));
    inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(count));
    // With 6 bytes left after finish() and a maximum of 4, the first read gets 4 bytes and false,
    // the next 2 bytes and true.
    const bool done = complete && inbox.empty();
    queue.post([completion = std::move(waiting), bytes = std::move(bytes), done]() mutable {
        completion(std::move(bytes), done, std::nullopt);
    });
    waiting = nullptr;
}

void MemoryQuicStream::report(QuicState state, std::optional<QuicError> error) {
    if (!onState) return;
    queue.post([handler = onState, state, error] { handler(state, error); });
}

}  // namespace vellox::platform
