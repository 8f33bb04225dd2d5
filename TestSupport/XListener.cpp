/*
 * Forks a child process that poses as an X server, and builds setup replies for it to send. Two
 * pipes join parent and child: a byte on the ask pipe makes the child write its two counts on the
 * answer pipe. The child also writes them once unasked when it is listening, and start waits for
 * that. setupReply and refusalReply only make bytes, which can be given as Options::setupReply.
 */
#include "TestSupport/XListener.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace vellox::testsupport {

namespace {

constexpr int maxClients = 256;

// The listener's process: never returns. Only system calls from here on, as after a fork of a
// process with threads.
[[noreturn]] void serve(int fd, int ask, int answer, const uint8_t* reply, std::size_t replySize,
                        bool hangsUp) {
    // Slots 0 and 1 are the listening socket and the ask pipe; client i is at 2 + i, its answered
    // flag at i. A closed client keeps its slot, so maxClients bounds the connections over the
    // listener's life, not those open at once.
    pollfd watched[2 + maxClients];
    bool answered[maxClients] = {};
    int clients = 0;
    int counts[2] = {0, 0};
    watched[0] = {fd, POLLIN, 0};
    watched[1] = {ask, POLLIN, 0};
    if (write(answer, counts, sizeof counts) != sizeof counts) _exit(1);
    for (;;) {
        if (poll(watched, static_cast<nfds_t>(2 + clients), -1) < 0) continue;
        // Everything that arrived before a question is counted in its answer: connections
        // first, then what they sent.
        int client = -1;
        while (clients < maxClients &&
               (client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
            watched[2 + clients] = {client, POLLIN, 0};
            ++clients;
            ++counts[0];
        }
        // Each client is read whatever poll reported, since one accepted just above was not in
        // that poll.
        for (int i = 0; i < clients; ++i) {
            pollfd& peer = watched[2 + i];
            char bytes[4096];
            ssize_t n = 0;
            while (peer.fd >= 0 && (n = recv(peer.fd, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) {
                counts[1] += static_cast<int>(n);
                if (!answered[i] && replySize > 0) {
                    answered[i] = true;
                    if (send(peer.fd, reply, replySize, MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(replySize))
                        _exit(4);
                }
                if (hangsUp) {
                    n = 0;  // closed below, as by a server that went
                    break;
                }
            }
            if (peer.fd >= 0 && n == 0) {
                // Gone: its bytes stay counted.
                close(peer.fd);
                // poll skips a negative descriptor, and the read loop above tests for it, so the
                // slot can stay in place.
                peer.fd = -1;
            }
        }
        // Also entered when the parent's end of the pipe closes: read then gives 0 and the child
        // exits.
        if (watched[1].revents) {
            char command = 0;
            if (read(ask, &command, 1) != 1 ||
                write(answer, counts, sizeof counts) != sizeof counts)
                _exit(0);
        }
    }
}

void put16(std::vector<uint8_t>& out, uint16_t value) {
    const auto at = out.size();
    out.resize(at + 2);
    std::memcpy(out.data() + at, &value, 2);
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    const auto at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, &value, 4);
}

}  // namespace

std::unique_ptr<XListener> XListener::start(int display, const Options& options, std::string& why) {
    // Looked up before the fork, as the child may make only system calls.
    const passwd* nobody = getpwnam("nobody");
    if (options.asNobody && (geteuid() != 0 || !nobody)) {
        why = "acting as nobody needs root";
        return nullptr;
    }
    const uid_t uid = options.asNobody ? nobody->pw_uid : geteuid();
    const gid_t gid = options.asNobody ? nobody->pw_gid : getegid();
    int ask[2], answer[2];
    if (pipe2(ask, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(answer, O_CLOEXEC) != 0) {
        close(ask[0]);
        close(ask[1]);
        return nullptr;
    }
    const uint8_t* reply = options.setupReply.data();
    const std::size_t replySize = options.setupReply.size();
    const pid_t pid = fork();
    if (pid == 0) {
        close(ask[1]);
        close(answer[0]);
        // Groups first: after setuid the child no longer has the right to change them.
        if (options.asNobody &&
            (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        char path[64];
        const int size = std::snprintf(path, sizeof path, "/tmp/.X11-unix/X%d", display);
        // The zero byte left at sun_path[0] makes the name abstract, so no file appears. The
        // length counts that byte and the name without a terminator: display 5 gives the 17
        // characters /tmp/.X11-unix/X5 and a length of 2 + 1 + 17 = 20.
        std::memcpy(address.sun_path + 1, path, static_cast<std::size_t>(size));
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
            ::listen(fd, 64) != 0)
            _exit(3);
        serve(fd, ask[0], answer[1], reply, replySize, options.hangsUp);
    }
    close(ask[0]);
    // With the parent's copy closed, a child that exits early ends the pipe, so the first read
    // below returns 0 instead of waiting.
    close(answer[1]);
    if (pid < 0) {
        close(ask[1]);
        close(answer[0]);
        why = "fork failed";
        return nullptr;
    }
    // Owned from here on, so a failed first read also kills and reaps the child and closes the
    // pipes.
    auto listener = std::unique_ptr<XListener>(new XListener(pid, ask[1], answer[0]));
    int first[2];
    if (read(answer[0], first, sizeof first) != sizeof first) {
        why = "the listener did not start";
        return nullptr;
    }
    return listener;
}

XListener::~XListener() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ask);
    close(answer);
}

// Blocks until the child answers; {-1, -1} means the exchange failed.
std::pair<int, int> XListener::taken() {
    int counts[2] = {-1, -1};
    const char command = 'c';
    if (write(ask, &command, 1) != 1 || read(answer, counts, sizeof counts) != sizeof counts)
        return {-1, -1};
    return {counts[0], counts[1]};
}

// The reason is padded with zeros to whole words: 10 characters give a length of 3 words and a
// reply of 8 + 12 = 20 bytes.
std::vector<uint8_t> refusalReply(const std::string& reason) {
    std::vector<uint8_t> out = {0, static_cast<uint8_t>(reason.size())};  // failed
    put16(out, 11);
    put16(out, 0);
    put16(out, static_cast<uint16_t>((reason.size() + 3) / 4));
    out.insert(out.end(), reason.begin(), reason.end());
    out.resize(8 + (reason.size() + 3) / 4 * 4, 0);
    return out;
}

std::vector<uint8_t> setupReply(const SetupCounts& counts) {
    std::vector<uint8_t> out = {1, 0};  // success
    put16(out, 11);                     // protocol 11.0
    put16(out, 0);
    put16(out, 0);  // the length, once known
    put32(out, 1);  // release
    put32(out, 0x00200000);
    put32(out, 0x001fffff);
    put32(out, 0);
    put16(out, counts.vendor);
    put16(out, counts.maximumRequestLength);
    out.insert(out.end(), {counts.screens, counts.formats, 0, 0, 32, 32, 8, 255, 0, 0, 0, 0});
    out.insert(out.end(), {'T', 'e', 's', 't'});
    out.insert(out.end(), {24, 32, 32, 0, 0, 0, 0, 0});  // depth 24 at 32 bits a pixel
    put32(out, 0x100);                                   // the root window
    put32(out, 0x20);                                    // its colormap
    put32(out, 0xffffff);
    put32(out, 0);
    put32(out, 0);
    put16(out, 640);
    put16(out, 480);
    put16(out, 169);
    put16(out, 127);
    put16(out, 1);
    put16(out, 1);
    put32(out, 0x21);  // the root visual
    out.insert(out.end(), {0, 0, 24, counts.depths});
    out.insert(out.end(), {24, 0});
    put16(out, counts.visuals);
    put32(out, 0);
    put32(out, 0x21);
    out.insert(out.end(), {4, 8});  // TrueColor, 8 bits a channel
    put16(out, 256);
    put32(out, 0xff0000);
    put32(out, 0x00ff00);
    put32(out, 0x0000ff);
    put32(out, 0);
    // The full reply is 124 bytes, so its length is (124 - 8) / 4 = 29 words. A given 5 cuts it to
    // 28 bytes; a given 40 is written as the length but leaves 124 bytes, as min never lengthens
    // the reply.
    const auto words = counts.words.value_or(static_cast<uint16_t>((out.size() - 8) / 4));
    out.resize(std::min(out.size(), 8 + std::size_t{words} * 4));
    std::memcpy(out.data() + 6, &words, 2);
    return out;
}

}  // namespace vellox::testsupport
