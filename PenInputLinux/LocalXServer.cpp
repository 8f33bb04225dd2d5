#include "PenInputLinux/LocalXServer.h"

#include "PenInputLinux/SocketWatchdog.h"
#include "PenInputLinux/X11Headers.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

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

xcb_connection_t* setUp(int fd, int display, SocketWatchdog& watchdog,
                        std::chrono::steady_clock::duration bound) {
    const int given = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (given < 0) return nullptr;
    std::optional<Cookie> cookie = localCookie(display);
    xcb_auth_info_t auth{};
    if (cookie) {
        auth.namelen = static_cast<int>(cookie->name.size());
        auth.name = cookie->name.data();
        auth.datalen = static_cast<int>(cookie->data.size());
        auth.data = cookie->data.data();
    }
    watchdog.arm(bound);
    xcb_connection_t* c = xcb_connect_to_fd(given, cookie ? &auth : nullptr);
    watchdog.disarm();
    if (xcb_connection_has_error(c) || watchdog.fired()) {
        xcb_disconnect(c);
        return nullptr;
    }
    return c;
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
