#include "PenInputLinux/LocalXServer.h"

#include "PenInputLinux/SocketWatchdog.h"
#include "PenInputLinux/X11Headers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

namespace vellox::probe::localX {

namespace {

// The X protocol's floor of the maximum request length, in four-byte words: every server takes
// requests this long.
constexpr uint16_t requestLengthFloor = 4096;

// This user's cookie for the local display, from the authority file, as the X libraries pick
// it; nothing when there is none (the server may need none).
struct Cookie {
    std::string name;
    std::string data;
};

std::optional<Cookie> localCookie(int display) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return std::nullopt;
    const std::string number = std::to_string(display);
    char magic[] = "MIT-MAGIC-COOKIE-1";
    char* names[] = {magic};
    const int lengths[] = {static_cast<int>(std::strlen(magic))};
    Xauth* found = XauGetBestAuthByAddr(FamilyLocal, static_cast<unsigned>(std::strlen(host)), host,
                                        static_cast<unsigned>(number.size()), number.c_str(), 1,
                                        names, lengths);
    if (!found) return std::nullopt;
    Cookie cookie{std::string(found->name, found->name_length),
                  std::string(found->data, found->data_length)};
    XauDisposeAuth(found);
    return cookie;
}

// The connection setup request as the X library writes it: this machine's byte order, protocol
// 11.0, and the cookie when there is one, each part padded to four bytes.
std::vector<uint8_t> setupRequest(const std::optional<Cookie>& cookie) {
    std::vector<uint8_t> out;
    const auto put16 = [&out](uint16_t value) {
        uint8_t bytes[2];
        std::memcpy(bytes, &value, sizeof bytes);
        out.push_back(bytes[0]);
        out.push_back(bytes[1]);
    };
    const auto putPadded = [&out](const std::string& part) {
        out.insert(out.end(), part.begin(), part.end());
        out.resize((out.size() + 3) & ~std::size_t{3}, 0);
    };
    out.push_back(std::endian::native == std::endian::little ? 'l' : 'B');
    out.push_back(0);
    put16(11);
    put16(0);
    put16(static_cast<uint16_t>(cookie ? cookie->name.size() : 0));
    put16(static_cast<uint16_t>(cookie ? cookie->data.size() : 0));
    put16(0);
    if (cookie) {
        putPadded(cookie->name);
        putPadded(cookie->data);
    }
    return out;
}

// Waits until the non-blocking socket is ready as `events` asks, for as long as it takes: the
// watchdog shuts the socket down when its bound is past, which ends the wait. False on an error.
bool await(int fd, short events) {
    pollfd watch{fd, events, 0};
    int ready = 0;
    while ((ready = poll(&watch, 1, -1)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

bool sendAll(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!await(fd, POLLOUT)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Reads `size` bytes onto the end of `out`; false when the socket ends first.
bool receiveExactly(int fd, std::vector<uint8_t>& out, std::size_t size) {
    const std::size_t end = out.size() + size;
    out.resize(end);
    std::size_t at = end - size;
    while (at < end) {
        const ssize_t n = recv(fd, out.data() + at, end - at, 0);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!await(fd, POLLIN)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The whole setup reply: its eight first bytes, which give the length of the rest in four-byte
// words, and the rest.
bool receiveSetupReply(int fd, std::vector<uint8_t>& reply) {
    if (!receiveExactly(fd, reply, 8)) return false;
    uint16_t words = 0;
    std::memcpy(&words, reply.data() + 6, sizeof words);
    return receiveExactly(fd, reply, std::size_t{words} * 4);
}

// The X library sets a connection up itself, and writes a refusal's reason to standard error as it
// reads it: its setup is therefore answered, as a server answers it, on a socket pair with the
// reply this side read, and the X server's socket then takes the pair's place under the library's
// descriptor. Null when that fails; `fd` stays the caller's.
xcb_connection_t* handOver(int fd, std::span<const uint8_t> reply) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    // Only once the library's request is in: it reads whatever has come while it writes, and
    // would take a reply that came before its request for one to a request of its own.
    std::thread answering([answer = pair[1], reply] {
        std::vector<uint8_t> request;
        if (receiveExactly(answer, request, setupRequest(std::nullopt).size()))
            (void)sendAll(answer, reply);
        shutdown(answer, SHUT_WR);
    });
    // The library takes the descriptor, and closes it when it fails.
    xcb_connection_t* c = xcb_connect_to_fd(pair[0], nullptr);
    answering.join();
    close(pair[1]);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    // Atomically: no request has been written yet, and none is before the library's next one.
    if (dup3(fd, xcb_get_file_descriptor(c), O_CLOEXEC) < 0) {
        xcb_disconnect(c);
        return nullptr;
    }
    return c;
}

}  // namespace

std::string givenName(const std::string& displayName) {
    if (!displayName.empty()) return displayName;
    const char* variable = std::getenv("DISPLAY");
    return variable ? variable : "";
}

std::optional<DisplayAddress> addressOf(const std::string& displayName) {
    DisplayAddress address;
    if (displayName.empty()) {
        const char* variable = std::getenv("DISPLAY");
        if (!variable) return std::nullopt;
        address.name = variable;
    } else {
        address.name = displayName;
    }
    char* host = nullptr;
    if (!xcb_parse_display(address.name.c_str(), &host, &address.display, &address.screen))
        return std::nullopt;
    const std::string hostName = host ? host : "";
    std::free(host);
    // "unix:N" and "unix/:N" are the local socket too; a protocol or host of any other name
    // is reached through the network, and a path is a socket somewhere else.
    const auto slash = address.name.find('/');
    const std::string protocol = slash == std::string::npos ? "" : address.name.substr(0, slash);
    address.local = (protocol.empty() || protocol == "unix") &&
                    (hostName.empty() || hostName == "unix") && address.name[0] != '/';
    return address;
}

int connectLocal(int display) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t start = abstract ? 1 : 0;
        if (start + path.size() >= sizeof address.sun_path) return -1;
        std::memcpy(address.sun_path + start, path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start +
                                                   path.size() + (abstract ? 0 : 1));
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
        const int error = errno;
        close(fd);
        // Only a socket that is not there, or that nobody listens on, sends on to the file.
        if (abstract && error != ENOENT && error != ECONNREFUSED) return -1;
    }
    return -1;
}

std::optional<uint32_t> peerUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

SetupOutcome setUp(int fd, int display, SocketWatchdog& watchdog,
                   std::chrono::steady_clock::duration bound) {
    const std::optional<Cookie> cookie = localCookie(display);
    watchdog.arm(bound);
    std::vector<uint8_t> reply;
    const bool answered = sendAll(fd, setupRequest(cookie)) && receiveSetupReply(fd, reply);
    watchdog.disarm();
    if (!answered || watchdog.fired()) return {};
    // Failed (0) or Authenticate (2): the server said no, with its reason, which is not shown.
    if (reply[0] != 1) return {.refused = true};
    return {.connection = handOver(fd, reply)};
}

bool setupFits(const xcb_setup_t* setup, int screen) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(setup);
    // The length is among the eight bytes every setup reply has.
    const std::size_t size = 8 + std::size_t{setup->length} * 4;
    if (size < sizeof(xcb_setup_t) || setup->maximum_request_length < requestLengthFloor)
        return false;
    std::size_t at = sizeof(xcb_setup_t);
    auto take = [&](std::size_t length) {
        if (at > size || length > size - at) return false;
        at += length;
        return true;
    };
    if (!take((std::size_t{setup->vendor_len} + 3) & ~std::size_t{3}) ||
        !take(std::size_t{setup->pixmap_formats_len} * sizeof(xcb_format_t)))
        return false;
    for (int i = 0; i < setup->roots_len; ++i) {
        const auto* root = reinterpret_cast<const xcb_screen_t*>(bytes + at);
        if (!take(sizeof(xcb_screen_t))) return false;
        for (int d = 0; d < root->allowed_depths_len; ++d) {
            const auto* depth = reinterpret_cast<const xcb_depth_t*>(bytes + at);
            if (!take(sizeof(xcb_depth_t)) ||
                !take(std::size_t{depth->visuals_len} * sizeof(xcb_visualtype_t)))
                return false;
        }
    }
    return screen >= 0 && screen < setup->roots_len && setup->min_keycode <= setup->max_keycode;
}

}  // namespace vellox::probe::localX
