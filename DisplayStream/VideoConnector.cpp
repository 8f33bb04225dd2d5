/*
 * Opens the descriptor a video channel runs on, through usbmuxd or by TCP to this computer, and
 * wraps it with its route and a label. For USB, one connection listens for a device the filter
 * accepts, and a second asks usbmuxd for the app's port; once usbmuxd agrees, that same socket
 * carries the channel. A guard holds each descriptor until it is released into a
 * ConnectedVideoSocket, so an exception on the way closes it. Handshakes use a blocking socket;
 * non-blocking mode is set last.
 */
#include "DisplayStream/VideoConnector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "DisplayStream/SharedVideoStream.h"
#include "VelloxUSB/UsbDeviceFilter.h"
#include "VelloxUSB/UsbmuxListenSession.h"
#include "VelloxUSB/UsbmuxWire.h"

namespace vellox::display {

namespace {

// For noDevice the message is ignored. The return after the switch covers a value outside the
// enumeration.
std::string connectErrorText(VideoConnectError::Kind kind, const std::string& message) {
    switch (kind) {
    case VideoConnectError::Kind::usbmuxd: return "usbmuxd: " + message;
    case VideoConnectError::Kind::refused: return "the iPad app is not listening (" + message + ")";
    case VideoConnectError::Kind::socket: return message;
    case VideoConnectError::Kind::noDevice: return "no iPad on the cable";
    }
    return message;
}

using Clock = std::chrono::steady_clock;

// Limits the wait to 0 to 3600 seconds, so the conversion to clock ticks cannot overflow: -2
// becomes 0 and 5000 becomes 3600. NaN and infinity also become 0, a deadline that has passed by
// the time readSome checks it.
Clock::time_point deadlineAfter(double seconds) {
    const double bounded = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 3600.0) : 0.0;
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
}

// A descriptor closed when the guard goes, unless released.
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
    // Leaves -1 behind, so the destructor closes nothing after the hand-over.
    int release() { return std::exchange(fd, -1); }
};

int connectUnix(const std::string& path) {
    FdGuard socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0) throw VideoConnectError::socket("socket: " + std::to_string(errno));
    sockaddr_un address{};
    // The path must leave room for a closing zero byte, which the zero-initialised address already
    // holds. With a 108-byte sun_path, 107 characters fit and 108 are refused.
    if (path.size() >= sizeof address.sun_path)
        throw VideoConnectError::usbmuxd("socket path too long");
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw VideoConnectError::usbmuxd("cannot reach " + path + " (errno " +
                                         std::to_string(errno) + ")");
    return socket.release();
}

// Sends until nothing is left, since one send may take only part: of 100 bytes it may take 60, and
// the next round offers the other 40. An empty span succeeds at once. The descriptor must still be
// blocking, because a full buffer on a non-blocking one would count as failure.
bool writeAll(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // A signal interrupted the call before any byte was taken, so the same bytes are offered
        // again.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// At most 4,096 bytes, or nothing once the deadline has passed, on time-out, error or end.
std::optional<std::vector<uint8_t>> readSome(int fd, Clock::time_point deadline) {
    // The remaining time is worked out afresh on each call, so a caller looping with one deadline
    // has a single limit for all its reads, however many small pieces arrive.
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    pollfd watch{fd, POLLIN, 0};
    // deadlineAfter allows at most 3,600,000 ms, which fits the int that poll takes. Less than one
    // millisecond rounds down to 0, and poll then only checks for data already there.
    if (::poll(&watch, 1, static_cast<int>(remaining.count())) <= 0) return std::nullopt;
    std::vector<uint8_t> bytes(4096);
    const ssize_t count = ::read(fd, bytes.data(), bytes.size());
    if (count <= 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(count));
    return bytes;
}

// The send buffer size is a request whose result is not checked, so the connection goes on with
// whatever size the kernel gives. Non-blocking mode is required and throws when it cannot be set.
void configureSocket(int fd) {
    const int size = VideoConnector::sendBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // Linux has no per-socket SIGPIPE switch: every write on a video socket passes MSG_NOSIGNAL.
    const int flags = ::fcntl(fd, F_GETFL);
    // Adds the flag to those already set, since F_SETFL replaces the whole set.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        throw VideoConnectError::socket("cannot make the socket non-blocking");
}

}  // namespace

// The base class is initialised first, so the text is built before message is moved into the
// member.
VideoConnectError::VideoConnectError(Kind kind, std::string message)
    : std::runtime_error(connectErrorText(kind, message)), kind_(kind),
      message_(std::move(message)) {}

std::string_view rawValue(VideoRoute route) {
    switch (route) {
    case VideoRoute::usb: return "usb";
    case VideoRoute::wifi: return "wifi";
    case VideoRoute::simulator: return "simulator";
    }
    return "usb";
}

// Compares with rawValue's names, so both directions stay in step. The match is exact: "wifi"
// gives a route, "WiFi" gives nothing.
std::optional<VideoRoute> videoRouteFromRaw(std::string_view raw) {
    for (VideoRoute route : allVideoRoutes)
        if (rawValue(route) == raw) return route;
    return std::nullopt;
}

std::string_view label(VideoRoute route) {
    switch (route) {
    case VideoRoute::usb: return "USB cable";
    case VideoRoute::wifi: return "Wi-Fi";
    case VideoRoute::simulator: return "Simulator (this computer, test pattern only)";
    }
    return "";
}

ConnectedVideoSocket::ConnectedVideoSocket(int fd, VideoRoute route, std::string peerLabel,
                                           std::vector<uint8_t> leftover)
    : fd_(fd), route_(route), peerLabel_(std::move(peerLabel)), leftover_(std::move(leftover)) {}

// fd_ keeps its default of -1 here, so destroying this object drops its reference to the shared
// stream and closes no descriptor.
ConnectedVideoSocket::ConnectedVideoSocket(std::shared_ptr<SharedVideoStream> shared,
                                           VideoRoute route, std::string peerLabel)
    : shared_(std::move(shared)), route_(route), peerLabel_(std::move(peerLabel)) {}

ConnectedVideoSocket::~ConnectedVideoSocket() {
    discard();
}

// Taking the descriptor leaves -1 in the source, so only one of the two objects ever closes it.
ConnectedVideoSocket::ConnectedVideoSocket(ConnectedVideoSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), shared_(std::move(other.shared_)), route_(other.route_),
      peerLabel_(std::move(other.peerLabel_)), leftover_(std::move(other.leftover_)) {}

ConnectedVideoSocket& ConnectedVideoSocket::operator=(ConnectedVideoSocket&& other) noexcept {
    // Without this check, assigning an object to itself would close its own descriptor. Otherwise
    // the old descriptor is closed before the new one replaces it.
    if (this != &other) {
        discard();
        fd_ = std::exchange(other.fd_, -1);
        shared_ = std::move(other.shared_);
        route_ = other.route_;
        peerLabel_ = std::move(other.peerLabel_);
        leftover_ = std::move(other.leftover_);
    }
    return *this;
}

std::optional<int> ConnectedVideoSocket::fd() const {
    if (shared_ || fd_ < 0) return std::nullopt;
    return fd_;
}

// Returns -1 when there is no descriptor to give: a shared stream, or one already released or
// discarded.
int ConnectedVideoSocket::releaseFd() {
    return std::exchange(fd_, -1);
}

// May be called repeatedly: fd_ becomes -1 before the close, so the destructor does not close the
// same number again.
void ConnectedVideoSocket::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::optional<std::string> VideoConnector::usbmuxdPath() {
    const char* address = std::getenv("USBMUXD_SOCKET_ADDRESS");
    if (!address || !*address) return std::string("/var/run/usbmuxd");
    const std::string_view text(address);
    // The prefix is 5 characters, so "UNIX:/tmp/mux" gives "/tmp/mux", while "UNIX:" alone gives
    // nothing. An empty variable counts as unset and was handled above.
    if (text.starts_with("UNIX:") && text.size() > 5) return std::string(text.substr(5));
    return std::nullopt;
}

ConnectedVideoSocket VideoConnector::connectUSB(int64_t deviceID, uint16_t port,
                                                double timeoutSeconds,
                                                const std::string& socketPath) {
    FdGuard socket{connectUnix(socketPath)};
    const auto request = usb::UsbmuxRequest::connect(deviceID, port, "Vellox", "vellox-usb-1");
    if (!writeAll(socket.fd, request)) throw VideoConnectError::usbmuxd("cannot send Connect");
    usb::UsbmuxPacketDecoder decoder;
    const auto deadline = deadlineAfter(timeoutSeconds);
    while (auto chunk = readSome(socket.fd, deadline)) {
        std::span<const uint8_t> rest(*chunk);
        try {
            // One read may hold several packets or part of one. The loop relies on push moving
            // rest past the bytes it took, because the leftover below is copied from what remains.
            while (auto packet = decoder.push(rest)) {
                const auto reply = usb::UsbmuxReply::decode(packet->payload);
                const auto* result = std::get_if<usb::UsbmuxReply::Result>(&reply.value);
                if (!result) continue;  // notices before the answer are not ours
                if (!result->result.isOK())
                    throw VideoConnectError::refused("usbmuxd result " + result->result.text());
                // Runs while the guard still owns the descriptor, so a throw here closes it;
                // release comes after.
                configureSocket(socket.fd);
                // What followed the answer in this read is the channel's first bytes.
                std::vector<uint8_t> leftover(rest.begin(), rest.end());
                return ConnectedVideoSocket(socket.release(), VideoRoute::usb,
                                            "iPad on USB (device " + std::to_string(deviceID) + ")",
                                            std::move(leftover));
            }
        } catch (const usb::UsbmuxError& error) {
            // Handles decoding errors only. The refusal thrown above is a VideoConnectError, which
            // this handler does not match, so it reaches the caller unchanged.
            throw VideoConnectError::usbmuxd(std::string("bad reply: ") + error.what());
        }
    }
    // Reached on time-out, on a read error, or when usbmuxd closes the connection without a
    // result.
    throw VideoConnectError::usbmuxd("no answer to Connect");
}

usb::UsbDevice VideoConnector::listenForDevice(const std::string& socketPath,
                                               double timeoutSeconds) {
    FdGuard socket{connectUnix(socketPath)};
    const auto request = usb::UsbmuxRequest::listen("vellox-display-spike", "vellox-usb-1");
    if (!writeAll(socket.fd, request)) throw VideoConnectError::usbmuxd("cannot send Listen");
    usb::UsbmuxListenSession session;
    const usb::UsbDeviceFilter filter;
    // The shorter limit wins: a timeout of 1.5 s listens for 0.6 s, one of 0.3 s for 0.3 s.
    const auto deadline = deadlineAfter(std::min(timeoutSeconds, listenWindowSeconds));
    while (auto chunk = readSome(socket.fd, deadline)) {
        for (const auto& event : session.feed(*chunk)) {
            if (const auto* attached = std::get_if<usb::UsbmuxListenSession::Attached>(&event)) {
                // A device the filter does not accept is passed over, and listening goes on until
                // the deadline.
                if (filter.verdict(attached->device) == usb::UsbDeviceFilter::Verdict::accept)
                    return attached->device;
            } else if (const auto* failed = std::get_if<usb::UsbmuxListenSession::Failed>(&event)) {
                throw VideoConnectError::usbmuxd(failed->reason);
            }
        }
    }
    throw VideoConnectError::noDevice();
}

ConnectedVideoSocket VideoConnector::connect(VideoRoute route, uint16_t port, double timeoutSeconds,
                                             const std::string& socketPath) {
    switch (route) {
    case VideoRoute::usb: {
        // The listening socket is closed when this returns; connectUSB opens a new one and uses
        // only the device number.
        const auto device = listenForDevice(socketPath, timeoutSeconds);
        return connectUSB(device.deviceID, port, timeoutSeconds, socketPath);
    }
    case VideoRoute::wifi:
        throw VideoConnectError::socket("a Wi-Fi video stream is opened on the link");
    case VideoRoute::simulator: return connectSimulator(port);
    }
    throw VideoConnectError::socket("unknown route");
}

ConnectedVideoSocket VideoConnector::connectSimulator(uint16_t port) {
    FdGuard socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0) throw VideoConnectError::socket("socket: " + std::to_string(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connects while the socket still blocks. In non-blocking mode connect could return
    // EINPROGRESS, which would be reported here as a refusal.
    if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw VideoConnectError::refused("127.0.0.1:" + std::to_string(port) + " errno " +
                                         std::to_string(errno));
    // Turns off Nagle's algorithm, so small writes are not held back while earlier data awaits
    // acknowledgement.
    const int on = 1;
    ::setsockopt(socket.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    configureSocket(socket.fd);
    return ConnectedVideoSocket(socket.release(), VideoRoute::simulator,
                                "Simulator on this computer");
}

}  // namespace vellox::display
