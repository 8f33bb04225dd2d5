/*
 * Runs a socket from two sources on one serial queue: a read source that hands over incoming
 * bytes, and a timer that polls for room after a write found the buffer full. Both reach the
 * shared State through weak pointers, so a late event after the wire is gone does nothing. State
 * has no lock and depends on that single queue. Once the wire is started, the descriptor is closed
 * by the read source's cancel handler and nowhere else.
 */
#include "DisplayStream/SocketVideoWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vellox::display {

struct SocketVideoWire::State {
    int fd = -1;
    platform::SerialQueue* queue = nullptr;
    std::unique_ptr<platform::QueueSource> read;
    std::unique_ptr<platform::OneShotTimer> write;
    bool writeResumed = false;
    bool closed = false;
    bool readEnded = false;  // the descriptor is closed by the read source's cancellation
    OnBytes onBytes;
    OnEnd onEnd;
    OnWritable onWritable;

    void readable() {
        if (closed) return;
        // Takes at most 16,384 bytes per event; what is left in the socket makes the source fire
        // again.
        std::vector<uint8_t> buffer(readLimit);
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count > 0) {
            buffer.resize(static_cast<std::size_t>(count));
            // Copies: a callback may close the wire, which drops the stored ones.
            if (auto callback = onBytes) callback(buffer);
        } else if (count == 0) {
            stopReading();
            if (auto callback = onEnd) callback(VideoWireEnd::closedByPeer());
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // Saved first, because the calls in stopReading may overwrite errno.
            const int error = errno;
            stopReading();
            if (auto callback = onEnd) callback(VideoWireEnd::readFailed(error));
        }
    }

    // The read source is level-triggered: an ended socket would fire forever.
    void stopReading() {
        readEnded = true;
        if (read) read->cancel();
    }

    void pollWritable() {
        if (closed || !writeResumed) return;
        // The timeout of 0 makes poll return at once, so the queue is never held up.
        pollfd watch{fd, POLLOUT, 0};
        // Errors and hang-ups count as writable too: the owner then tries to write and learns of
        // the failure from the result.
        if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLOUT | POLLERR | POLLHUP))) {
            // Level-triggered like a write source: it keeps firing until paused.
            if (write) write->arm(queue->now() + writablePollNanos);
            // Called after arming, so that a pauseWritable or close made inside the callback also
            // stops the timer just set.
            if (auto callback = onWritable) callback();
            return;
        }
        if (write) write->arm(queue->now() + writablePollNanos);
    }
};

SocketVideoWire::SocketVideoWire(int fd) : state(std::make_shared<State>()) {
    state->fd = fd;
}

SocketVideoWire::~SocketVideoWire() {
    close();
}

bool SocketVideoWire::isClosed() const {
    return state->closed;
}
bool SocketVideoWire::isWatchingWritable() const {
    return state->writeResumed;
}

void SocketVideoWire::start(platform::SerialQueue& queue, OnBytes onBytes, OnEnd onEnd,
                            OnWritable onWritable) {
    // A second start, or one after close, is ignored; a second read source would close the
    // descriptor twice.
    if (state->closed || state->read) return;
    state->queue = &queue;
    state->onBytes = std::move(onBytes);
    state->onEnd = std::move(onEnd);
    state->onWritable = std::move(onWritable);
    std::weak_ptr<State> weak = state;
    const int fd = state->fd;
    state->read = queue.readSource(
        fd,
        [weak] {
            if (auto strong = weak.lock()) strong->readable();
        },
        [fd] { ::close(fd); });
    state->write = queue.oneShot([weak] {
        if (auto strong = weak.lock()) strong->pollWritable();
    });
}

std::optional<std::size_t> SocketVideoWire::write(std::span<const uint8_t> bytes) {
    // After the read side ended the descriptor is due to be closed, and its number could then
    // belong to something else.
    if (state->closed || state->readEnded) return std::nullopt;
    ssize_t written;
    do {
        // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE that would end
        // the process. The socket may take only part of the bytes; the caller gets that count and
        // keeps the rest.
        written = ::send(state->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (written < 0 && errno == EINTR);
    if (written > 0) return static_cast<std::size_t>(written);
    if (written == 0) return bytes.empty() ? std::optional<std::size_t>(0) : std::nullopt;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Further refusals leave the running timer alone. The flag stays set until pauseWritable
        // or close, so onWritable repeats about every millisecond while there is room.
        if (!state->writeResumed && state->write) {
            state->writeResumed = true;
            state->write->arm(state->queue->now() + writablePollNanos);
        }
        return 0;
    }
    return std::nullopt;
}

void SocketVideoWire::pauseWritable() {
    if (!state->writeResumed) return;
    state->writeResumed = false;
    if (state->write) state->write->disarm();
}

void SocketVideoWire::close() {
    // Makes a repeated call harmless, such as the destructor's after an explicit close.
    if (state->closed) return;
    state->closed = true;
    state->writeResumed = false;
    state->onBytes = nullptr;
    state->onEnd = nullptr;
    state->onWritable = nullptr;
    if (state->write) state->write->cancel();
    // A wire that was never started has no source to do this, so it closes the descriptor
    // directly.
    if (state->read) {
        // The read source's cancellation closes the descriptor once the queue let go of it.
        state->read->cancel();
    } else if (state->fd >= 0) {
        ::close(state->fd);
    }
}

}  // namespace vellox::display
