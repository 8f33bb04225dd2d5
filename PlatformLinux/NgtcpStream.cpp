/*
 * Moves one QUIC stream's bytes between its user and the connection. Sends become chunks on a
 * single offset scale, where ackedOffset, sentOffset and endOffset mark what is acknowledged,
 * written and queued; the connection takes bytes with unsent(), confirms them with wrote() and
 * frees them through acknowledged(). Incoming bytes collect in inbound until deliver() matches
 * them with the one waiting read. Callbacks to the user run in turns posted on the queue. Resets,
 * cancels and connection failures go through finishAll(), which settles the waiting sends and
 * read.
 */
#include "PlatformLinux/NgtcpStream.h"

#include <algorithm>

#include "PlatformLinux/NgtcpConnection.h"

namespace vellox::platform {

void NgtcpStream::post(std::function<void()> task) {
    queue.post(std::move(task));
}

// Reports the state as it stands at this call. A stream that failed before start() told nobody
// then, because reset() and connectionFinished() notify started streams only, so its error comes
// out here.
void NgtcpStream::start() {
    if (started) return;
    started = true;
    auto owner = connection.lock();
    std::weak_ptr<NgtcpStream> weak = weak_from_this();
    QuicState state = QuicState::ready;
    std::optional<QuicError> stateError;
    if (done) {
        state = QuicState::failed;
        stateError = failure ? failure : QuicError{"stream closed"};
    } else if (!owner || owner->isFinished()) {
        state = QuicState::failed;
        stateError =
            owner && owner->finalError() ? owner->finalError() : QuicError{"connection closed"};
    }
    // The weak pointer keeps a queued turn from prolonging the stream's life. The handler is
    // looked up when the turn runs, so one set in between is used.
    post([weak, state, stateError] {
        if (auto self = weak.lock()) {
            if (self->stateHandler) self->stateHandler(state, stateError);
        }
    });
}

void NgtcpStream::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
    if (pendingRead) {
        post([completion = std::move(completion)] {
            completion({}, false, QuicError{"a read is already waiting"});
        });
        return;
    }
    // Both limits are at least 1: a maximum of 0 would take nothing from a filled buffer and
    // complete the read empty.
    pendingRead = Read{std::max<std::size_t>(minimum, 1), std::max<std::size_t>(maximum, 1),
                       std::move(completion)};
    deliver();
}

void NgtcpStream::deliver() {
    if (deliverPosted || !pendingRead) return;
    deliverPosted = true;
    std::weak_ptr<NgtcpStream> weak = weak_from_this();
    post([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the completion runs, so a receive() made inside it can post the next
        // turn.
        self->deliverPosted = false;
        if (!self->pendingRead) return;
        auto& read = *self->pendingRead;
        bool enough = self->inbound.size() >= read.minimum;
        bool ending = self->finReceived && !self->completeDelivered;
        // Buffered bytes come first, then the end of the stream, then the failure. With a minimum
        // of 4 and a maximum of 10, 3 bytes wait for more or are handed over if fin has arrived,
        // while 12 give 10 and leave 2.
        if (!self->inbound.empty() && (enough || self->finReceived)) {
            std::size_t count = std::min(read.maximum, self->inbound.size());
            std::vector<uint8_t> bytes(self->inbound.begin(), self->inbound.begin() + count);
            self->inbound.erase(self->inbound.begin(), self->inbound.begin() + count);
            bool complete = self->finReceived && self->inbound.empty();
            if (complete) self->completeDelivered = true;
            // Moved out and the read cleared first, since the completion may call receive() again
            // and would otherwise be refused.
            auto completion = std::move(read.completion);
            self->pendingRead.reset();
            if (auto owner = self->connection.lock())
                owner->releaseStreamData(self->streamId, count);
            completion(std::move(bytes), complete, std::nullopt);
        } else if (self->inbound.empty() && ending) {
            self->completeDelivered = true;
            auto completion = std::move(read.completion);
            self->pendingRead.reset();
            completion({}, true, std::nullopt);
        } else if (self->failure) {
            auto completion = std::move(read.completion);
            self->pendingRead.reset();
            completion({}, false, self->failure);
        }
    });
}

void NgtcpStream::send(std::vector<uint8_t> bytes, const QuicSendContext&, bool isComplete,
                       QuicSendCompletion completion) {
    auto owner = connection.lock();
    if (done || finQueued || !owner || owner->isFinished()) {
        QuicError why = failure     ? *failure
                        : finQueued ? QuicError{"stream already finished"}
                        : done      ? QuicError{"stream closed"}
                                    : QuicError{"connection closed"};
        post([completion = std::move(completion), why] {
            if (completion) completion(why);
        });
        return;
    }
    // Advanced first so that a chunk's end counts its own bytes: sends of 100 and 50 bytes end at
    // 100 and 150. The size has to be read before the vector is moved.
    endOffset += bytes.size();
    owner->streamBytesQueued(bytes.size());
    Chunk chunk{std::move(bytes), endOffset, std::move(completion), isComplete};
    chunks.push_back(std::move(chunk));
    if (isComplete) finQueued = true;
    owner->scheduleFlush();
}

std::size_t NgtcpStream::unsent(ngtcp2_vec* vectors, std::size_t capacity, bool& fin) const {
    std::size_t count = 0;
    uint64_t chunkStart = ackedOffset;
    // chunks hold [ackedOffset-ish, endOffset): find each chunk's start from the previous end.
    for (std::size_t i = 0; i < chunks.size() && count < capacity; ++i) {
        const Chunk& chunk = chunks[i];
        uint64_t start = chunk.end - chunk.bytes.size();
        chunkStart = start;
        // With chunks ending at 100 and 150 and sentOffset at 120, the first is passed over; the
        // second starts at 100, so 20 bytes are skipped and 30 offered.
        if (chunk.end <= sentOffset) continue;
        uint64_t skip = sentOffset > start ? sentOffset - start : 0;
        vectors[count].base = const_cast<uint8_t*>(chunk.bytes.data()) + skip;
        vectors[count].len = chunk.bytes.size() - skip;
        if (vectors[count].len > 0) ++count;
    }
    (void)chunkStart;
    uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += vectors[i].len;
    // When capacity cuts the list short, the sum stays below endOffset and fin is false until the
    // last bytes fit.
    fin = finQueued && sentOffset + total == endOffset;
    return count;
}

void NgtcpStream::wrote(std::size_t length, bool fin) {
    sentOffset += length;
    if (fin && sentOffset == endOffset) finSent = true;
    // Every chunk now wholly on the network is completed, in order.
    while (completedChunks < chunks.size()) {
        Chunk& chunk = chunks[completedChunks];
        // A send that only finishes the stream has no bytes, so its end may already be reached; it
        // waits for finSent instead.
        bool sent = chunk.end <= sentOffset && (!chunk.isFin || finSent);
        if (!sent) break;
        if (chunk.completion) {
            post([completion = std::move(chunk.completion)] { completion(std::nullopt); });
            chunk.completion = nullptr;
        }
        ++completedChunks;
    }
}

void NgtcpStream::acknowledged(uint64_t end) {
    ackedOffset = std::max(ackedOffset, end);
    // Acknowledged bytes are no longer needed for retransmission.
    while (completedChunks > 0 && !chunks.empty() && chunks.front().end <= ackedOffset &&
           !chunks.front().completion) {
        // A partly acknowledged chunk stays whole. completedChunks also serves as an index into
        // chunks, so it drops with each one removed; otherwise wrote() would pass over an
        // unfinished send.
        chunks.pop_front();
        --completedChunks;
    }
}

void NgtcpStream::received(const uint8_t* data, std::size_t length, bool fin) {
    inbound.insert(inbound.end(), data, data + length);
    if (fin) finReceived = true;
    deliver();
}

void NgtcpStream::finishAll(const QuicError& why) {
    // The first failure is kept, so a later close does not replace the reason given to reads and
    // sends.
    if (!failure) failure = why;
    done = true;
    // Bytes that will never be written no longer hold back the datagrams handed over after them.
    if (sentOffset < endOffset) {
        if (auto owner = connection.lock()) owner->streamBytesDropped(endOffset - sentOffset);
        sentOffset = endOffset;
    }
    for (auto& chunk : chunks) {
        if (chunk.completion) {
            post([completion = std::move(chunk.completion), why] { completion(why); });
            chunk.completion = nullptr;
        }
    }
    // The chunks themselves stay, as ngtcp2 may still point into them; counting them as completed
    // lets acknowledged() free them later.
    completedChunks = chunks.size();
    deliver();
}

void NgtcpStream::discardInbound() {
    inbound.clear();
    // An end not yet reported is forgotten, so the read gets the error instead of a normal finish.
    // An end already reported stands.
    finReceived = completeDelivered;
}

void NgtcpStream::reset(std::string text) {
    QuicError why{std::move(text)};
    discardInbound();
    finishAll(why);
    if (started) {
        std::weak_ptr<NgtcpStream> weak = weak_from_this();
        post([weak, why] {
            if (auto self = weak.lock()) {
                if (self->stateHandler) self->stateHandler(QuicState::failed, why);
            }
        });
    }
}

void NgtcpStream::closed() {
    // Both directions are over. Sends still waiting (the peer stopped reading) fail, and so do
    // later ones; bytes already read stay readable.
    if (sentOffset < endOffset || (finQueued && !finSent)) {
        finishAll(QuicError{"stream closed"});
    }
    done = true;
}

void NgtcpStream::connectionFinished(const std::optional<QuicError>& why) {
    // A stream that closed normally is done too, so a later connection failure does not discard
    // its unread bytes.
    if (done) return;
    QuicError error = why ? *why : QuicError{"connection cancelled"};
    // Bytes of a failed connection are not handed on: its reads complete with the error.
    discardInbound();
    finishAll(error);
    if (started) {
        std::weak_ptr<NgtcpStream> weak = weak_from_this();
        post([weak, error] {
            if (auto self = weak.lock()) {
                if (self->stateHandler) self->stateHandler(QuicState::failed, error);
            }
        });
    }
}

void NgtcpStream::cancel() {
    if (done) return;
    discardInbound();
    finishAll(QuicError{"stream cancelled"});
    if (auto owner = connection.lock()) owner->resetStream(streamId);
    // Unlike reset(), this reports the new state even when start() was not called.
    std::weak_ptr<NgtcpStream> weak = weak_from_this();
    post([weak] {
        if (auto self = weak.lock()) {
            if (self->stateHandler) self->stateHandler(QuicState::cancelled, std::nullopt);
        }
    });
}

}  // namespace vellox::platform
