#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "LinkFraming/LinkHello.h"
#include "Platform/FolderWatcher.h"
#include "Platform/SerialQueue.h"
#include "VelloxLink/UsbLinkID.h"
#include "VelloxUSB/UnixSocket.h"
#include "VelloxUSB/UsbConnectScheduler.h"
#include "VelloxUSB/UsbDeviceFilter.h"
#include "VelloxUSB/UsbOutbox.h"
#include "VelloxUSB/UsbTunnel.h"
#include "VelloxUSB/UsbmuxListenSession.h"
#include "VelloxUSB/UsbmuxReply.h"

namespace vellox::usb {

struct UsbLinkConfiguration {
    std::string socketPath = "/var/run/usbmuxd";
    uint16_t port = 47281;  // where the iPad app listens for the cable link
    std::string progName;   // "ProgName" of every request
    std::string clientVersion = "vellox-usb-1";
    UsbDeviceFilter filter;
    bool connectToDevices = true;  // false: only report attach and detach

    explicit UsbLinkConfiguration(std::string progName) : progName(std::move(progName)) {}
};

struct UsbLinkEvent {
    // The Listen connection is gone; retrying: a new Listen is scheduled. usbmuxdAbsent: nothing
    // listens at the socket path (on Linux the daemon runs only while an Apple device is plugged
    // in), so the service waits for the socket to appear.
    struct ListenFailed {
        std::string reason;
        bool retrying = false;
        bool usbmuxdAbsent = false;
        bool operator==(const ListenFailed&) const = default;
    };
    struct DeviceAttached {
        UsbDevice device;
        UsbDeviceFilter::Verdict verdict = UsbDeviceFilter::Verdict::accept;
        bool operator==(const DeviceAttached&) const = default;
    };
    // The device left, or counts as gone because the Listen connection was lost.
    struct DeviceDetached {
        int64_t deviceID = 0;
        bool operator==(const DeviceDetached&) const = default;
    };
    // A Connect attempt failed before the link came up; gaveUp: no more attempts until replugged.
    struct ConnectFailed {
        int64_t deviceID = 0;
        std::string reason;
        bool gaveUp = false;
        bool operator==(const ConnectFailed&) const = default;
    };
    // usbmuxd connected and the iPad's hello was accepted.
    struct Opened {
        UsbLinkID id;
        bool operator==(const Opened&) const = default;
    };
    struct Payload {
        std::vector<uint8_t> bytes;
        UsbLinkID from;
        bool operator==(const Payload&) const = default;
    };
    // A link that had opened is gone.
    struct Closed {
        UsbLinkID id;
        std::string reason;
        bool operator==(const Closed&) const = default;
    };
    struct Listening {
        bool operator==(const Listening&) const = default;
    };

    std::variant<ListenFailed, DeviceAttached, DeviceDetached, ConnectFailed, Opened, Payload,
                 Closed, Listening>
        value;

    // A one-line form for logs and test output.
    std::string text() const;

    bool operator==(const UsbLinkEvent&) const = default;
};

// Finds iPads on the USB cable through usbmuxd and keeps one framed, kept-alive link to the iPad
// app on each: a Listen connection reports devices, accepted ones are connected with back-off,
// every link's hello, payloads and keepalives are handled here, and everything is reported to
// the owner as events.
//
// A lost Listen connection is retried with growing delays for as long as the service runs: on
// Linux usbmuxd is started when an Apple device is plugged in and exits after the last one
// leaves, so its absence is the ordinary state of a computer with no iPad attached. While nothing
// listens at the socket path, the socket's folder is watched (when a watcher factory is given) and
// a Listen follows as soon as an entry appears there.
//
// Lives on its queue (the receiver's): every call, timer and read handler runs there, and a call
// from any other thread stops the program. Events are delivered synchronously from inside the
// service's operations, and the owner may call back into it from its handler: every change is
// stored before the event that follows from it is delivered. The owner stops the service before
// destroying it (destroying it closes its sockets without events), on the queue.
class UsbLinkService {
public:
    using EventHandler = std::function<void(const UsbLinkEvent&)>;

    static constexpr uint64_t tickIntervalNanos = 50'000'000;
    static constexpr std::array<uint64_t, 5> listenRetryNanos{0, 500'000'000, 1'000'000'000,
                                                              2'000'000'000, 5'000'000'000};
    static constexpr uint64_t keepaliveIntervalNanos = 250'000'000;
    // A Listen that usbmuxd takes and never answers is given up after this long and retried.
    static constexpr uint64_t listenResultTimeoutNanos = 3'000'000'000;

    // watchFolder, when given, watches the socket's folder while usbmuxd is absent.
    UsbLinkService(platform::SerialQueue& queue, UsbLinkConfiguration configuration,
                   EventHandler onEvent, platform::FolderWatcherFactory watchFolder = {});
    ~UsbLinkService();

    UsbLinkService(const UsbLinkService&) = delete;
    UsbLinkService& operator=(const UsbLinkService&) = delete;

    // Starts the 50 ms tick; the first Listen follows at once. Does nothing while started. The
    // tick runs only at the grid points it has work for: a Listen retry or its answer's time-out,
    // a connect attempt, a tunnel still opening or with bytes queued, so neither a computer with
    // no iPad nor an iPad at rest on the cable wakes it for nothing. An open link's keepalive is
    // timed off the grid, 250 ms after the last one went out, so that a late timer keeps the gap
    // between 250 and 300 ms.
    void start();
    // Stops the tick, drops the Listen connection and every tunnel, forgets every device and
    // reports `closed` ("USB link stopped") for each link that had opened.
    void stop();
    // Closes the link if it is still its device's current tunnel; a new attempt follows the
    // back-off.
    void close(const UsbLinkID& id, const std::string& reason);
    // Closes the link and counts a refusal: a retry after 2 s, and the fifth gives up.
    void refuse(const UsbLinkID& id, const std::string& reason);
    // Takes back that many refusals of the device (their cause is gone): a device given up on,
    // or waiting after a refusal, is tried again at once.
    void forgive(int64_t deviceID, int64_t refusals);
    // Whether the device is given up on until it is plugged in again.
    bool givenUp(int64_t deviceID) const { return gaveUp(deviceID); }
    // Frames and queues the payloads on an opened link, then writes what the socket takes. False,
    // queuing nothing, when the link is not open, a payload cannot be framed (empty or over 288
    // bytes), or the outbox would exceed 256 KiB; the link stays open then.
    bool send(const std::vector<std::vector<uint8_t>>& payloads, const UsbLinkID& id);
    // The opened links, in ascending device id order.
    std::vector<UsbLinkID> openLinks() const;

    bool isStarted() const { return started; }
    // Whether the tick is armed, for the tests of its sleep.
    bool isTicking() const { return timer && timer->isArmed(); }
    // Whether the socket's folder is being watched for usbmuxd to appear.
    bool isWatchingForUsbmuxd() const { return socketFolderWatch != nullptr; }
    const UsbConnectScheduler& scheduler() const { return scheduler_; }
    std::size_t queuedBytes(const UsbLinkID& id) const;
    // Where the reading of an opened link stands while its payloads are delivered: the number of
    // the read they came in (counted from the tunnel's first) and whether more bytes wait in its
    // socket now. Nothing for a link that is not open.
    struct ReadPosition {
        uint64_t read = 0;
        bool moreWaiting = false;
    };
    std::optional<ReadPosition> readPosition(const UsbLinkID& id) const;

private:
    struct Tunnel {
        UsbLinkID id;
        std::unique_ptr<UnixSocket> socket;
        UsbTunnel state;
        bool opened = false;
        UsbOutbox outbox;
        uint64_t reads = 0;  // reads that brought bytes
    };

    void requireOnQueue(const char* operation) const;
    template <class E> void deliver(E event) { onEvent(UsbLinkEvent{std::move(event)}); }

    void timerFired();
    void tick();
    // Arms the tick at the next grid point it has work for, or disarms it. Every operation and
    // handler that may give it work ends with this.
    void scheduleTick();
    // The earliest time the tick has something to do on its grid; nothing when it has nothing.
    std::optional<uint64_t> nextWork(uint64_t now) const;
    // When the next keepalive round is due; nothing without an open link at rest.
    std::optional<uint64_t> nextKeepalive() const;
    void openListen(uint64_t now);
    void listenReadable(uint64_t serial);
    void listenLost(const std::string& reason, uint64_t now, bool usbmuxdAbsent = false);
    void watchSocketFolder();
    void socketFolderChanged();
    // The file system's identity of the entry at the socket path (device and inode); nothing
    // when there is none.
    std::optional<std::pair<uint64_t, uint64_t>> socketEntry() const;
    void openTunnel(int64_t deviceID, uint64_t now);
    void tunnelReadable(int64_t deviceID, uint64_t serial);
    // One read of the tunnel into the buffer and the list, and the delivery of its events; a
    // payload goes out in payloadSlot when one is given.
    void readTunnel(Tunnel& tunnel, int64_t deviceID, uint64_t serial, std::span<uint8_t> buffer,
                    UsbTunnel::EventList& events, UsbLinkEvent* payloadSlot);
    void closeTunnel(int64_t deviceID, const std::string& reason, uint64_t now,
                     std::optional<uint64_t> serial = std::nullopt);
    void flush(int64_t deviceID, uint64_t now);
    Tunnel* findTunnel(int64_t deviceID, uint64_t serial);
    bool gaveUp(int64_t deviceID) const;
    std::vector<int64_t> tunnelIDs() const;

    platform::SerialQueue& queue;
    UsbLinkConfiguration configuration;
    EventHandler onEvent;
    std::unique_ptr<UnixSocket> listenSocket;
    UsbmuxListenSession listenSession;
    int64_t listenAttempts = 0;
    std::optional<uint64_t> listenDue;
    uint64_t listenSerial = 0;
    std::optional<uint64_t> listenSentAt;  // when the Listen still waiting for its result went out
    UsbConnectScheduler scheduler_;
    std::map<int64_t, Tunnel> tunnels;
    uint64_t nextSerial = 0;
    uint64_t lastKeepalive = 0;
    bool started = false;
    uint64_t tickOrigin = 0;  // the grid of the ticks: tickOrigin + k * tickIntervalNanos
    std::optional<uint64_t> lastTickPoint;  // the grid point of the last tick that ran
    std::unique_ptr<platform::OneShotTimer> timer;
    platform::FolderWatcherFactory watchFolder;
    std::unique_ptr<platform::FolderWatcher> socketFolderWatch;
    // The entry at the socket path when usbmuxd was last found absent: only another entry under
    // that name (the daemon binding its socket anew) brings the next Listen forward.
    std::optional<std::pair<uint64_t, uint64_t>> absentSocketEntry;
    // Kept from read to read so that a steady stream of payloads allocates nothing: the read
    // buffer, the events of one read, and the payload event handed to the owner (its bytes are
    // swapped in for the call and back out).
    std::vector<uint8_t> readBuffer = std::vector<uint8_t>(UnixSocket::readLimit);
    UsbTunnel::EventList readEvents;
    UsbLinkEvent payloadEvent{UsbLinkEvent::Payload{}};
    bool reading = false;
    // Handlers hold this weakly: a handler that fires after the service is gone does nothing.
    std::shared_ptr<bool> life = std::make_shared<bool>(true);
};

}  // namespace vellox::usb
