/*
 * Lets successive attachments use one long-lived connection. The first attach starts the
 * connection and a receive loop that runs until the stream ends; a later attach only changes where
 * messages go. Writes are counted in `inFlight` until their completion, which also wakes a writer
 * that was turned away. Errors, the peer's close and a local close all meet in `fail`, which marks
 * the stream dead for good.
 */
#include "DisplayStream/SharedVideoStream.h"

namespace vellox::display {

using Received = VideoStreamConnection::Received;

std::shared_ptr<SharedVideoStream>
SharedVideoStream::make(std::unique_ptr<VideoStreamConnection> connection,
                        platform::SerialQueue& queue) {
    // The constructor is private, so make_shared cannot reach it. Shared ownership is required,
    // since the callbacks rely on weak_from_this.
    return std::shared_ptr<SharedVideoStream>(new SharedVideoStream(std::move(connection), queue));
}

SharedVideoStream::SharedVideoStream(std::unique_ptr<VideoStreamConnection> connection_,
                                     platform::SerialQueue& queue_)
    : connection(std::move(connection_)), queue(queue_) {}

SharedVideoStream::~SharedVideoStream() {
    if (connection) connection->cancel();
}

bool SharedVideoStream::isAlive() const {
    std::lock_guard guard(lock);
    return !dead;
}

std::shared_ptr<SharedVideoStream::Attachment> SharedVideoStream::attachment() {
    return std::make_shared<Attachment>(shared_from_this());
}

// On a dead stream the newcomer is told of the end at once and nothing is restarted.
void SharedVideoStream::attach(const std::shared_ptr<Attachment>& attachment) {
    bool wasStarted = false, wasDead = false;
    {
        std::lock_guard guard(lock);
        current = attachment;  // the one it replaces is dropped without a word
        wasStarted = started;
        wasDead = dead;
        // Set under the same lock that read the old value, so two attachments arriving together
        // cannot both start the connection.
        started = true;
    }
    if (wasDead) {
        attachment->deliverEnd(VideoWireEnd::closedByPeer());
        return;
    }
    if (wasStarted) return;  // the running receive loop serves the new attachment
    std::weak_ptr<SharedVideoStream> weak = weak_from_this();
    connection->start(queue, [weak](VideoStreamConnection::State state) {
        auto self = weak.lock();
        if (!self) return;
        // A failed state that carries no error code is reported as -1. The other states need no
        // action here.
        if (state.kind == VideoStreamConnection::State::Kind::failed)
            self->fail(VideoWireEnd::readFailed(state.error.value_or(-1)));
        else if (state.kind == VideoStreamConnection::State::Kind::cancelled)
            self->fail(VideoWireEnd::closedByPeer());
    });
    receiveNext();
}

// Asked for again only after the previous answer was handled, so the loop has one receive
// outstanding and the splitter sees the bytes in order.
void SharedVideoStream::receiveNext() {
    std::weak_ptr<SharedVideoStream> weak = weak_from_this();
    connection->receive(receiveMinimum, receiveMaximum, [weak](Received received) {
        if (auto self = weak.lock()) self->received(std::move(received));
    });
}

void SharedVideoStream::received(Received received) {
    // Content comes before error and complete, because the last bytes can arrive together with
    // either and must reach the attachment ahead of the end.
    if (!received.content.empty()) {
        std::vector<std::vector<uint8_t>> messages;
        bool failed = false;
        std::shared_ptr<Attachment> target;
        {
            std::lock_guard guard(lock);
            // Fed even with nobody attached; otherwise the splitter would lose its place between
            // two messages.
            messages = splitter.feed(received.content);
            failed = splitter.failure().has_value();
            target = current.lock();
        }
        // Messages that arrive while nobody is attached are dropped.
        if (target)
            for (auto& message : messages)
                target->deliverBytes(std::move(message));
        // Bytes that cannot be split end the stream, after the messages already cut out were
        // delivered. The code -2 keeps this apart from the -1 used for connection errors.
        if (failed) {
            fail(VideoWireEnd::readFailed(-2));
            return;
        }
    }
    if (received.error) {
        fail(VideoWireEnd::readFailed(*received.error));
        return;
    }
    if (received.complete) {
        fail(VideoWireEnd::closedByPeer());
        return;
    }
    receiveNext();
}

// Returns nullopt when the stream is dead or the writer is no longer the current attachment, 0
// when there is no room, and otherwise the full size, never a part. With 60,000 bytes in flight a
// write of 7,584 just fits the limit of 67,584, while one of 10,000 gets 0.
std::optional<std::size_t> SharedVideoStream::send(std::span<const uint8_t> bytes,
                                                   Attachment& from) {
    {
        std::unique_lock guard(lock);
        if (dead || current.lock().get() != &from) return std::nullopt;
        // A write to an idle stream is always taken, whatever its size.
        if (inFlight != 0 && inFlight + bytes.size() > maxInFlight) {
            guard.unlock();
            if (waitingHook) waitingHook();
            from.markWaiting();
            // A completion may have come in between the two locks; it found the writer not yet
            // waiting and signalled nothing, so look again now that it is.
            guard.lock();
            const bool room = inFlight == 0 || inFlight + bytes.size() <= maxInFlight;
            guard.unlock();
            // If a completion signalled in the meantime, it has already cleared the waiting mark
            // and this does nothing, so the writer is not called twice.
            if (room) from.signalWritable();
            return 0;
        }
        // Counted before the bytes are handed over, so that a completion cannot subtract them
        // before they were added.
        inFlight += bytes.size();
    }
    const std::size_t count = bytes.size();
    std::weak_ptr<SharedVideoStream> weak = weak_from_this();
    // Copied, because the span belongs to the caller and the send finishes later.
    connection->send(std::vector<uint8_t>(bytes.begin(), bytes.end()),
                     [weak, count](std::optional<int32_t> error) {
                         if (auto self = weak.lock()) self->sendCompleted(error, count);
                     });
    return count;
}

void SharedVideoStream::sendCompleted(std::optional<int32_t> error, std::size_t count) {
    std::shared_ptr<Attachment> target;
    {
        std::lock_guard guard(lock);
        // Stops at zero, as the unsigned difference would otherwise wrap round to a huge number
        // and block later writes.
        inFlight = count > inFlight ? 0 : inFlight - count;
        target = current.lock();
    }
    if (error) {
        fail(VideoWireEnd::writeFailed(*error));
        return;
    }
    // A signal does not promise enough room: a large write may be turned away again, which marks
    // the writer as waiting once more.
    if (target) target->signalWritable();
}

// One end can be noticed several times, for example as a read error and then as the cancelled
// state. The first call takes the attachment and informs it; later ones find `dead` set and only
// repeat the cancel.
void SharedVideoStream::fail(VideoWireEnd end) {
    std::shared_ptr<Attachment> target;
    {
        std::lock_guard guard(lock);
        if (!dead) {
            dead = true;
            target = current.lock();
            current.reset();
        }
    }
    connection->cancel();
    if (target) target->deliverEnd(end);
}

void SharedVideoStream::detach(const Attachment& attachment) {
    std::lock_guard guard(lock);
    // An attachment that was replaced may close late, and must not remove its successor.
    if (current.lock().get() == &attachment) current.reset();
}

void SharedVideoStream::Attachment::start(platform::SerialQueue& queue_, OnBytes onBytes_,
                                          OnEnd onEnd_, OnWritable onWritable_) {
    {
        // The callbacks have to be in place before attach, which can deliver an end straight away.
        std::lock_guard guard(lock);
        queue = &queue_;
        onBytes = std::move(onBytes_);
        onEnd = std::move(onEnd_);
        onWritable = std::move(onWritable_);
    }
    stream->attach(shared_from_this());
}

std::optional<std::size_t> SharedVideoStream::Attachment::write(std::span<const uint8_t> bytes) {
    {
        // Released before the send, which may call markWaiting and signalWritable on this same
        // attachment; both take this non-recursive lock.
        std::lock_guard guard(lock);
        if (closed) return std::nullopt;
    }
    return stream->send(bytes, *this);
}

void SharedVideoStream::Attachment::pauseWritable() {
    std::lock_guard guard(lock);
    waiting = false;
}

void SharedVideoStream::Attachment::close() {
    {
        std::lock_guard guard(lock);
        closed = true;
        onBytes = nullptr;
        onEnd = nullptr;
        onWritable = nullptr;
    }
    // The stream stays open for the next connection.
    stream->detach(*this);
}

bool SharedVideoStream::Attachment::isWaiting() const {
    std::lock_guard guard(lock);
    return waiting;
}

void SharedVideoStream::Attachment::markWaiting() {
    std::lock_guard guard(lock);
    waiting = true;
}

void SharedVideoStream::Attachment::deliverBytes(std::vector<uint8_t> message) {
    platform::SerialQueue* target;
    OnBytes callback;
    {
        std::lock_guard guard(lock);
        target = queue;
        // Copied under the lock, so close can clear the field without disturbing a callback
        // already queued.
        callback = onBytes;
    }
    if (!target || !callback) return;
    target->post([callback, message = std::move(message)] { callback(message); });
}

void SharedVideoStream::Attachment::deliverEnd(VideoWireEnd end) {
    platform::SerialQueue* target;
    OnEnd callback;
    {
        std::lock_guard guard(lock);
        target = queue;
        callback = onEnd;
    }
    if (target && callback) target->post([callback, end] { callback(end); });
}

void SharedVideoStream::Attachment::signalWritable() {
    platform::SerialQueue* target = nullptr;
    OnWritable callback;
    {
        std::lock_guard guard(lock);
        if (!waiting) return;
        // One refusal earns one call. Clearing the mark under the lock lets just one of two
        // simultaneous signals post it.
        waiting = false;
        target = queue;
        callback = onWritable;
    }
    if (target && callback) target->post(callback);
}

}  // namespace vellox::display
