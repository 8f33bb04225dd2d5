/*
 * Plays a video stream in memory, with the test acting as the far end. Incoming bytes collect in
 * an inbox until a receive waits for them, and outgoing buffers are kept with their completions
 * until the test completes them. Callbacks are posted to the start queue instead of being called
 * directly, so start must come first and the queue must outlive this object.
 */
#include "DisplayStream/VideoStreamConnection.h"

#include <algorithm>
#include <utility>

namespace vellox::display {

void MemoryVideoStreamConnection::start(platform::SerialQueue& queue_,
                                        std::function<void(State)> onState_) {
    queue = &queue_;
    onState = std::move(onState_);
}

void MemoryVideoStreamConnection::receive(std::size_t, std::size_t maximum_,
                                          std::function<void(Received)> completion) {
    waitingReceive = std::move(completion);
    // A limit of at least 1 keeps deliver from answering with no bytes. The minimum is ignored:
    // one byte is enough.
    maximum = std::max<std::size_t>(maximum_, 1);
    // Delivering nothing serves the new receive from bytes that arrived earlier.
    if (!inbox.empty()) deliver({});
}

void MemoryVideoStreamConnection::send(std::vector<uint8_t> bytes, SendCompletion completion) {
    sent_.push_back(std::move(bytes));
    completions.push_back(std::move(completion));
}

void MemoryVideoStreamConnection::answer(Received received) {
    // Clears the waiting receive first, so each is answered at most once and its completion can
    // ask for the next.
    auto completion = std::exchange(waitingReceive, nullptr);
    if (!completion || !queue) return;
    queue->post([completion, received = std::move(received)] { completion(received); });
}

void MemoryVideoStreamConnection::deliver(std::vector<uint8_t> bytes) {
    inbox.insert(inbox.end(), bytes.begin(), bytes.end());
    if (!waitingReceive || inbox.empty()) return;
    // With 10 bytes in the inbox and a maximum of 4, 4 are handed over and 6 stay for the next
    // receive.
    const std::size_t count = std::min(inbox.size(), maximum);
    Received received;
    received.content.assign(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(count));
    inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(count));
    answer(std::move(received));
}

void MemoryVideoStreamConnection::finish() {
    answer(Received{{}, true, std::nullopt});
}

void MemoryVideoStreamConnection::failReceive(int32_t error) {
    answer(Received{{}, false, error});
}

void MemoryVideoStreamConnection::changeState(State state) {
    if (onState && queue) queue->post([callback = onState, state] { callback(state); });
}

// Completions leave in send order, while sent_ keeps every buffer for the test to inspect. Before
// start it returns false even when sends wait.
bool MemoryVideoStreamConnection::completeSend(std::optional<int32_t> error) {
    if (completions.empty() || !queue) return false;
    auto completion = std::move(completions.front());
    completions.erase(completions.begin());
    queue->post([completion, error] { completion(error); });
    return true;
}

}  // namespace vellox::display
