/*
 * Connects to a Unix-domain stream socket by path and moves bytes through it without blocking.
 * connect() throws a ConnectError on failure, while the reading and writing calls report trouble
 * in their return values. The descriptor has one closer at a time: close() itself, or, once
 * startReading() has made a read source, that source's cancel handler. After close() the other
 * calls do nothing and return their closed or zero result.
 */
#include "VelloxUSB/UnixSocket.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vellox::usb {

namespace {

// The number is the errno of the failed call, so a connect that fails with 2 reads "connect(2)". A
// path that is too long never reached a system call and has no number.
std::string connectErrorText(UnixSocket::ConnectError::Kind kind, int32_t error) {
    switch (kind) {
    case UnixSocket::ConnectError::Kind::socket: return "socket(" + std::to_string(error) + ")";
    case UnixSocket::ConnectError::Kind::connect: return "connect(" + std::to_string(error) + ")";
    case UnixSocket::ConnectError::Kind::pathTooLong: break;
    }
    return "pathTooLong";
}

void makeNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

UnixSocket::ConnectError::ConnectError(Kind kind, int32_t error)
    : kind_(kind), error_(error), text_(connectErrorText(kind, error)) {}

std::unique_ptr<UnixSocket> UnixSocket::connect(const std::string& path) {
    // Has to come before the copy below, which would otherwise write past sun_path.
    if (path.size() > maxPathBytes) throw ConnectError::pathTooLong();

    // Close-on-exec: a helper program the desktop starts must not inherit the link.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw ConnectError::socket(errno);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies no closing zero, because the zeroed address already holds one. A path of 20 bytes
    // gives a length of 2 + 20 + 1 = 23.
    std::memcpy(address.sun_path, path.data(), path.size());
    // Linux has no length byte; the length is the family plus the path and its zero.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) < 0) {
        // Saved first, since ::close may overwrite errno.
        int error = errno;
        ::close(fd);
        throw ConnectError::connect(error);
    }

    // Only now, after connecting: a non-blocking connect could return before its outcome is known.
    makeNonBlocking(fd);
    int size = sendBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return std::make_unique<UnixSocket>(fd);
}

// Takes over the descriptor, so the caller must not close it.
UnixSocket::UnixSocket(int fd) : fd_(fd) {
    makeNonBlocking(fd);
}

UnixSocket::~UnixSocket() {
    close();
}

// Works once. A later call, or one after close(), drops its handler.
void UnixSocket::startReading(platform::SerialQueue& queue, std::function<void()> handler) {
    if (closed || source) return;
    // The cancel handler keeps only the number, not the socket.
    source = queue.readSource(fd_, std::move(handler), [fd = fd_] { ::close(fd); });
}

UnixSocket::ReadOutcome UnixSocket::read() {
    std::vector<uint8_t> buffer(readLimit);
    const ReadCount got = readInto(buffer);
    if (got.kind != ReadOutcome::Kind::bytes) return {got.kind, {}};
    buffer.resize(got.count);
    return {ReadOutcome::Kind::bytes, std::move(buffer)};
}

// A closed socket, an empty buffer, the end of the stream and a hard error all give the default
// ReadCount. Callers should pass room for at least one byte.
UnixSocket::ReadCount UnixSocket::readInto(std::span<uint8_t> buffer) {
    if (closed || buffer.empty()) return {};
    while (true) {
        ssize_t count = ::read(fd_, buffer.data(), buffer.size());
        if (count > 0) return {ReadOutcome::Kind::bytes, static_cast<std::size_t>(count)};
        if (count == 0) return {};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadOutcome::Kind::nothingYet, 0};
        return {};
    }
}

std::size_t UnixSocket::waitingBytes() const {
    int waiting = 0;
    if (closed || ::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return static_cast<std::size_t>(waiting);
}

// Returns how much the kernel took, 0 when its buffer is full, and nothing once the link is
// unusable. If 60 of 100 bytes are taken, the caller keeps the other 40. MSG_NOSIGNAL turns a
// vanished peer into an error instead of a SIGPIPE.
std::optional<std::size_t> UnixSocket::write(std::span<const uint8_t> bytes) {
    if (closed) return std::nullopt;
    if (bytes.empty()) return 0;
    while (true) {
        ssize_t count = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return std::nullopt;
    }
}

// Doesn't wait for room: a full buffer gives false, and part of the bytes may already be sent.
bool UnixSocket::writeAll(std::span<const uint8_t> bytes) {
    if (closed) return false;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        ssize_t count = ::send(fd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (count > 0) {
            offset += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

void UnixSocket::close() {
    if (closed) return;
    closed = true;
    if (source) {
        // The cancel handler closes the descriptor. Closing it here as well could hit an unrelated
        // file that has since been given the same number.
        source->cancel();
        source.reset();
    } else {
        ::close(fd_);
    }
}

}  // namespace vellox::usb
