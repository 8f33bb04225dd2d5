/*
 * Lets a newly started program reach the running one over a Unix stream socket. The running side
 * binds it with `listen` and calls `serve` to handle a waiting client; the new start calls
 * `askToShow`. The client sends the request word, the server checks the peer's user, runs the
 * callback and sends the answer word, and both close the connection. Reads have a deadline, so a
 * silent peer cannot hold up a read for good.
 */
#include "CompanionLinux/InstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vellox::companion {

namespace {

constexpr std::string_view request = "show\n";
constexpr std::string_view answer = "shown\n";
// How long the running side waits for a connected client's request.
constexpr int requestWaitMs = 500;

std::optional<sockaddr_un> address(const std::filesystem::path& socket) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& path = socket.native();
    // The path needs room for its ending zero, which the zeroed struct supplies: in Linux's
    // 108-byte field, 107 bytes fit.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return std::nullopt;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

// Reads until `expected` came whole, the peer closed, or the time ran out.
bool readExactly(int fd, std::string_view expected, int timeoutMs) {
    std::string got;
    // One deadline for the whole message: a peer sending a byte at a time does not get the full
    // wait anew for each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < expected.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd watch{fd, POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[16];
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, expected.size() - got.size()));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got == expected;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an error here instead of a SIGPIPE, which by
        // default ends the process.
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::unique_ptr<InstanceChannel> InstanceChannel::listen(const std::filesystem::path& socket,
                                                         std::function<void()> show,
                                                         std::string& error) {
    const auto addr = address(socket);
    if (!addr) {
        error = "socket path too long: " + socket.string();
        return nullptr;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    // The caller holds the instance lock: a file here is a dead holder's.
    unlink(socket.c_str());
    // bind fails where a file exists, hence the unlink first. The error text is built before
    // close, which may change errno.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(fd, 4) != 0) {
        error = "cannot listen at " + socket.string() + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<InstanceChannel>(new InstanceChannel(socket, fd, std::move(show)));
}

InstanceChannel::InstanceChannel(std::filesystem::path socket, int fd, std::function<void()> show)
    : socket_(std::move(socket)), fd_(fd), show_(std::move(show)) {}

InstanceChannel::~InstanceChannel() {
    close(fd_);
    // Goes by path alone, so the instance lock must still be held here, or a successor's socket
    // could be removed.
    unlink(socket_.c_str());
}

void InstanceChannel::serve() {
    // The listening descriptor does not block, so with no client waiting the call just ends.
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool sameUser =
        getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
    // Another user's client is closed unread, so it cannot hold the queue for the request wait.
    if (sameUser && readExactly(client, request, requestWaitMs)) {
        if (show_) show_();
        writeAll(client, answer);
    }
    close(client);
}

bool InstanceChannel::askToShow(const std::filesystem::path& socket, int timeoutMs) {
    const auto addr = address(socket);
    if (!addr) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // False also covers an answer that came too late, so the callback may have run all the same.
    const bool asked = connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0 &&
                       writeAll(fd, request) && readExactly(fd, answer, timeoutMs);
    close(fd);
    return asked;
}

}  // namespace vellox::companion
