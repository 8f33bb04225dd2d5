#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "LinkFraming/LinkFrame.h"
#include "LinkFraming/LinkHello.h"
#include "Platform/SerialQueue.h"
#include "VelloxUSB/UsbmuxReply.h"
#include "VelloxUSB/UsbmuxWire.h"

namespace vellox::usb {

// A usbmuxd double for tests, tools and benchmarks. It listens on a Unix socket in a temporary
// folder of its own and speaks the daemon's protocol: Listen is answered with a Result and then
// Attached and Detached notices; Connect is answered with a Result, after which the connection is
// a byte stream to a simulated iPad app that sends its link hello and link frames and records what
// the Mac sends. Replies are written with libplist, as the real daemon does.
//
// Lives on the queue it is given: every call runs there (with a ManualQueue, on the test's thread;
// with a queue of its own thread, through runSync).
class FakeUsbmuxd {
public:
    // How the next Listen requests are answered.
    enum class ListenReply : uint8_t {
        ok,           // Result 0 with the request's tag, then an Attached notice per device
        refuse,       // Result listenRefusal
        wrongTag,     // Result 0 under tag 2
        noticeFirst,  // an Attached notice, then Result 0
        malformed,    // a header with version 2
        silent,       // no answer at all
        hangUp,       // close the connection
    };
    // How the next Connect requests are answered.
    enum class ConnectReply : uint8_t {
        automatic,  // Result 0 when the device is known and its app listens on the port; else
                    // 2 (badDevice) or 3 (connectionRefused)
        refuse,     // Result connectRefusal
        wrongTag,   // Result 0 under tag 1
        notice,     // an Attached notice, under the request's tag, instead of a Result
        malformed,  // a header with version 2
        silent,
        hangUp,
    };

    // What the simulated iPad app does once a Connect succeeds.
    struct AppBehavior {
        bool sendHello = true;
        uint16_t helloVersion = 2;
        framing::LinkHello::Role helloRole = framing::LinkHello::Role::iPad;
        bool helloWithResult = true;  // in the same write as the Result, else in a second write
    };

    struct ConnectRequest {
        int64_t deviceID = 0;
        uint16_t port = 0;  // swapped back to host order
        std::string progName;
        std::string clientVersion;
        std::vector<uint8_t> payload;  // the property list as sent
    };

    // One tunnel as the simulated iPad app saw it.
    struct AppLink {
        int64_t deviceID = 0;
        bool open = true;
        std::optional<framing::LinkHello> macHello;  // the first frame, when it was a hello
        bool firstFrameWasHello = false;
        std::vector<std::vector<uint8_t>> payloads;
        std::size_t keepalives = 0;
        std::size_t bytesReceived = 0;
        bool framingFailed = false;
    };

    explicit FakeUsbmuxd(platform::SerialQueue& queue);
    ~FakeUsbmuxd();

    FakeUsbmuxd(const FakeUsbmuxd&) = delete;
    FakeUsbmuxd& operator=(const FakeUsbmuxd&) = delete;

    const std::string& socketPath() const { return socketPath_; }
    const std::string& folder() const { return folder_; }

    ListenReply listenReply = ListenReply::ok;
    int64_t listenRefusal = 1;
    ConnectReply connectReply = ConnectReply::automatic;
    int64_t connectRefusal = 3;
    uint16_t appPort = 47281;
    // Other ports the simulated app listens on (Display mode's video port): a Connect to one, for
    // a device whose app listens, is answered with Result 0 and the tunnel's socket is handed to
    // the port's handler, which owns it from then on.
    std::map<uint16_t, std::function<void(int64_t deviceID, int fd)>> otherAppPorts;
    AppBehavior app;
    // Called with each payload the simulated app takes from the Mac after the hello (keepalives
    // aside), after it was recorded; the handler may answer at once through sendPayload.
    std::function<void(int64_t deviceID, const std::vector<uint8_t>& payload)> onAppPayload;
    // Called with each keepalive the simulated app takes from the Mac, after it was counted.
    std::function<void(int64_t deviceID)> onKeepalive;
    // Called when the Mac closes its end of a tunnel to the app, after the tunnel is marked
    // closed; not when this double closes it (a hang-up, a detach, a shutdown).
    std::function<void(int64_t deviceID)> onAppClosed;

    // A device plugged in (announced to every Listen connection) or pulled out.
    void attach(UsbDevice device, bool appListening = true);
    void detach(int64_t deviceID);
    void setAppListening(int64_t deviceID, bool listening);
    // Closes every Listen connection, as a restarting daemon would.
    void dropListeners();
    // Stops accepting and removes the socket file; every connection is closed.
    void shutDown();
    // Listens again on the same path.
    void restart();

    std::size_t listenRequests() const { return listenRequests_; }
    std::size_t openListenConnections() const;
    const std::vector<ConnectRequest>& connectRequests() const { return connectRequests_; }
    const std::vector<std::vector<uint8_t>>& listenPayloads() const { return listenPayloads_; }

    // The simulated iPad app, on the device's newest open tunnel. False without one.
    bool sendPayload(int64_t deviceID, std::span<const uint8_t> payload);
    bool sendRaw(int64_t deviceID, std::span<const uint8_t> bytes);
    bool sendHello(int64_t deviceID, uint16_t version = 2,
                   framing::LinkHello::Role role = framing::LinkHello::Role::iPad);
    void hangUpTunnel(int64_t deviceID);
    // A paused app stops taking data: the Mac's socket buffer fills.
    void pauseReading(int64_t deviceID, bool paused);
    // The device's newest tunnel, open or closed; nothing when it never had one.
    const AppLink* appLink(int64_t deviceID) const;
    std::size_t tunnelsMade(int64_t deviceID) const;
    std::size_t openTunnels() const;

    // Daemon messages, whole packets.
    static std::vector<uint8_t> resultMessage(uint32_t tag, int64_t number);
    static std::vector<uint8_t> attachedMessage(const UsbDevice& device);
    static std::vector<uint8_t> detachedMessage(int64_t deviceID);
    static std::vector<uint8_t> malformedHeader();

private:
    struct Connection;
    struct Device {
        UsbDevice device;
        bool appListening = true;
    };

    void listenOnPath();
    void accepted();
    void readable(uint64_t number);
    void handleRequest(Connection& connection, const UsbmuxPacket& packet);
    void handleListen(Connection& connection, uint32_t tag);
    void handleConnect(Connection& connection, uint32_t tag, const std::vector<uint8_t>& payload,
                       int64_t deviceID, uint16_t port);
    void appReceived(Connection& connection, std::span<const uint8_t> bytes);
    void closeConnection(uint64_t number);
    void watch(Connection& connection);
    Connection* newestTunnel(int64_t deviceID);
    // False when the connection is broken or too much waits unsent already.
    bool write(Connection& connection, std::span<const uint8_t> bytes);
    void armFlush(Connection& connection);
    void flush(uint64_t number);

    static constexpr std::size_t maxUnsentBytes = 16 * 1024 * 1024;
    static constexpr uint64_t flushRetryNanos = 1'000'000;

    platform::SerialQueue& queue;
    std::string folder_;
    std::string socketPath_;
    int listenFd = -1;
    std::unique_ptr<platform::QueueSource> acceptSource;
    std::map<int64_t, Device> devices;
    std::map<uint64_t, std::unique_ptr<Connection>> connections;
    std::vector<std::shared_ptr<AppLink>> links;
    uint64_t nextConnection = 0;
    std::size_t listenRequests_ = 0;
    std::vector<ConnectRequest> connectRequests_;
    std::vector<std::vector<uint8_t>> listenPayloads_;
};

}  // namespace vellox::usb
