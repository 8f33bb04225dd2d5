#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "VelloxUSB/UsbmuxReply.h"

namespace vellox::display {

class SharedVideoStream;

// How a video channel reaches the iPad.
enum class VideoRoute : uint8_t { usb, wifi, simulator };
inline constexpr std::array<VideoRoute, 3> allVideoRoutes = {VideoRoute::usb, VideoRoute::wifi,
                                                             VideoRoute::simulator};
std::string_view rawValue(VideoRoute route);
std::optional<VideoRoute> videoRouteFromRaw(std::string_view raw);
// "USB cable", "Wi-Fi", "Simulator (this computer, test pattern only)".
std::string_view label(VideoRoute route);
// Only a paired iPad's routes carry the screen; the simulator gets the test pattern.
constexpr bool carriesScreen(VideoRoute route) {
    return route != VideoRoute::simulator;
}

// Why a video connection could not be opened; what() is the text shown to the user.
class VideoConnectError : public std::runtime_error {
public:
    enum class Kind : uint8_t { usbmuxd, refused, socket, noDevice };

    static VideoConnectError usbmuxd(std::string message) {
        return {Kind::usbmuxd, std::move(message)};
    }
    static VideoConnectError refused(std::string message) {
        return {Kind::refused, std::move(message)};
    }
    static VideoConnectError socket(std::string message) {
        return {Kind::socket, std::move(message)};
    }
    static VideoConnectError noDevice() { return {Kind::noDevice, {}}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    bool operator==(const VideoConnectError& other) const {
        return kind_ == other.kind_ && message_ == other.message_;
    }

private:
    VideoConnectError(Kind kind, std::string message);
    Kind kind_;
    std::string message_;
};

// A connected video transport: a non-blocking socket of its own, or the iPad's shared Wi-Fi
// stream; with its route, a label naming the iPad end, and the bytes already read from it (the
// first bytes of the channel). Move-only; dropping one unused closes its socket.
class ConnectedVideoSocket {
public:
    ConnectedVideoSocket(int fd, VideoRoute route, std::string peerLabel,
                         std::vector<uint8_t> leftover = {});
    ConnectedVideoSocket(std::shared_ptr<SharedVideoStream> shared, VideoRoute route,
                         std::string peerLabel);
    ~ConnectedVideoSocket();
    ConnectedVideoSocket(ConnectedVideoSocket&& other) noexcept;
    ConnectedVideoSocket& operator=(ConnectedVideoSocket&& other) noexcept;
    ConnectedVideoSocket(const ConnectedVideoSocket&) = delete;
    ConnectedVideoSocket& operator=(const ConnectedVideoSocket&) = delete;

    // The descriptor, absent for a shared stream.
    std::optional<int> fd() const;
    const std::shared_ptr<SharedVideoStream>& shared() const { return shared_; }
    VideoRoute route() const { return route_; }
    const std::string& peerLabel() const { return peerLabel_; }
    const std::vector<uint8_t>& leftover() const { return leftover_; }

    // Hands the descriptor over to a new owner; the socket no longer closes it.
    int releaseFd();
    // Gives up a socket that will not be used: closes its descriptor, leaves a shared stream alone.
    void discard();

private:
    int fd_ = -1;
    std::shared_ptr<SharedVideoStream> shared_;
    VideoRoute route_;
    std::string peerLabel_;
    std::vector<uint8_t> leftover_;
};

// Opens video channels. Every operation blocks for at most its timeout, opens its own socket and
// either hands it over or closes it; callers run them off their own queue. Failures throw
// VideoConnectError.
namespace VideoConnector {

inline constexpr int sendBufferBytes = 262'144;
inline constexpr uint16_t videoPort = 47282;
inline constexpr double listenWindowSeconds = 0.6;
inline constexpr double connectTimeoutSeconds = 1.5;

// usbmuxd's socket: the path of USBMUXD_SOCKET_ADDRESS (UNIX:<path>) when set, else
// /var/run/usbmuxd. Nothing when the variable names another kind of address.
std::optional<std::string> usbmuxdPath();

// A second usbmuxd connection, to the iPad app's port on the device.
ConnectedVideoSocket connectUSB(int64_t deviceID, uint16_t port, double timeoutSeconds,
                                const std::string& socketPath);
// The first attached iPad, waiting at most min(timeout, 0.6 s).
usb::UsbDevice listenForDevice(const std::string& socketPath, double timeoutSeconds);
// usb: find an iPad, then connectUSB; wifi: refused (that stream is opened on the link);
// simulator: connectSimulator.
ConnectedVideoSocket connect(VideoRoute route, uint16_t port, double timeoutSeconds,
                             const std::string& socketPath);
// TCP to 127.0.0.1.
ConnectedVideoSocket connectSimulator(uint16_t port);

}  // namespace VideoConnector

}  // namespace vellox::display
