/*
 * Keeps one Listen connection to usbmuxd and a separate connection for each device it links to,
 * and reports what happens as events. A single timer drives tick, which opens connections that are
 * due, applies time-outs, flushes outboxes and sends keepalives, while socket callbacks feed
 * arriving bytes to the parsers. Both paths end in scheduleTick, which arms the timer for the next
 * work. The operations that change state must run on the service's queue. An event handler may
 * call back into the service, so code that goes on after an event looks its tunnel up again by
 * device ID and serial.
 */
#include "VelloxUSB/UsbLinkService.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "LinkFraming/LinkFrame.h"
#include "LinkFraming/LinkHello.h"
#include "VelloxUSB/UsbmuxWire.h"

namespace vellox::usb {

namespace {

// Saturates at UINT64_MAX, so a time near the end of the range cannot wrap round and look overdue.
uint64_t later(uint64_t now, uint64_t delay) {
    return delay > UINT64_MAX - now ? UINT64_MAX : now + delay;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Wrapped once and kept, since the same bytes go to every link. The dereference relies on wrap
// accepting the keepalive payload.
const std::vector<uint8_t>& keepaliveFrame() {
    static const std::vector<uint8_t> frame =
        *framing::LinkFrame::wrap(framing::LinkKeepalive::bytes());
    return frame;
}

}  // namespace

// The visitor has no catch-all, so a new kind of event does not compile until it gets a text here.
// A payload shows its size, not its content.
std::string UsbLinkEvent::text() const {
    struct Visitor {
        std::string operator()(const ListenFailed& e) const {
            return "listenFailed(" + quoted(e.reason) +
                   ", retrying: " + (e.retrying ? "true" : "false") +
                   (e.usbmuxdAbsent ? ", usbmuxdAbsent: true" : "") + ")";
        }
        std::string operator()(const DeviceAttached& e) const {
            return "deviceAttached(" + e.device.text() + ", " + textForm(e.verdict) + ")";
        }
        std::string operator()(const DeviceDetached& e) const {
            return "deviceDetached(deviceID: " + std::to_string(e.deviceID) + ")";
        }
        std::string operator()(const ConnectFailed& e) const {
            return "connectFailed(deviceID: " + std::to_string(e.deviceID) +
                   ", reason: " + quoted(e.reason) + ", gaveUp: " + (e.gaveUp ? "true" : "false") +
                   ")";
        }
        std::string operator()(const Opened& e) const {
            return "opened(" + e.id.description() + ")";
        }
        std::string operator()(const Payload& e) const {
            return "payload(" + std::to_string(e.bytes.size()) +
                   " bytes, from: " + e.from.description() + ")";
        }
        std::string operator()(const Closed& e) const {
            return "closed(" + e.id.description() + ", reason: " + quoted(e.reason) + ")";
        }
        std::string operator()(const Listening&) const { return "listening"; }
    };
    return std::visit(Visitor{}, value);
}

// Stores its arguments and connects to nothing until start. An empty watchFolder is allowed: the
// timed retries then work alone.
UsbLinkService::UsbLinkService(platform::SerialQueue& queue, UsbLinkConfiguration configuration,
                               EventHandler onEvent, platform::FolderWatcherFactory watchFolder)
    : queue(queue), configuration(std::move(configuration)), onEvent(std::move(onEvent)),
      watchFolder(std::move(watchFolder)) {}

// Unlike stop, this delivers no Closed events; the sockets close as they are destroyed.
UsbLinkService::~UsbLinkService() = default;

// The state has no lock, so a call from another thread would be a data race. It ends the process
// with a message rather than going on.
void UsbLinkService::requireOnQueue(const char* operation) const {
    if (queue.isCurrent()) return;
    std::fprintf(stderr, "UsbLinkService::%s called off its queue %s\n", operation,
                 queue.label().c_str());
    std::abort();
}

bool UsbLinkService::gaveUp(int64_t deviceID) const {
    auto state = scheduler_.state(deviceID);
    return state && std::holds_alternative<UsbConnectScheduler::GaveUp>(*state);
}

// A copy, so that callers can loop over it while closing tunnels or running handlers that change
// the map.
std::vector<int64_t> UsbLinkService::tunnelIDs() const {
    std::vector<int64_t> ids;
    ids.reserve(tunnels.size());
    for (const auto& [id, tunnel] : tunnels)
        ids.push_back(id);
    return ids;
}

// The serial tells a link from an earlier one to the same device: a late callback or an old ID
// finds nothing instead of the newer tunnel. The pointer is good only until the tunnel is erased.
UsbLinkService::Tunnel* UsbLinkService::findTunnel(int64_t deviceID, uint64_t serial) {
    auto it = tunnels.find(deviceID);
    if (it == tunnels.end() || it->second.id.serial != serial) return nullptr;
    return &it->second;
}

// MARK: owner's operations

void UsbLinkService::start() {
    requireOnQueue("start");
    // A repeated start leaves the running timer, its grid and the retry count untouched.
    if (started) return;
    started = true;
    uint64_t now = queue.now();
    listenAttempts = 0;
    // Due at once, so the first tick opens the Listen connection. The same moment is the origin of
    // the tick grid.
    listenDue = now;
    tickOrigin = now;
    lastTickPoint.reset();
    // The callback may still run after the service is gone. The weak pointer expires with life, so
    // it is checked before this is touched.
    std::weak_ptr<bool> weak = life;
    timer = queue.oneShot([this, weak] {
        if (weak.expired()) return;
        timerFired();
    });
    scheduleTick();
}

// Arms the timer for the earliest work, or disarms it when there is none. It must follow anything
// that may add, remove or bring forward work, or the timer sleeps past it.
void UsbLinkService::scheduleTick() {
    // Socket callbacks call this after their handlers, which may have stopped the service in the
    // meantime.
    if (!started || !timer) return;
    const std::optional<uint64_t> due = nextWork(queue.now());
    if (!due && !nextKeepalive()) {
        timer->disarm();
        return;
    }
    // The first grid point at or after the work, and after the last tick that ran: each grid
    // point ticks once at most, as a repeating timer's would.
    const auto gridAtOrAfter = [this](uint64_t time) {
        if (time <= tickOrigin) return tickOrigin;
        // Rounds up to the grid. With an origin of 1000 and an interval of 100, work at 1130 gives
        // (130 + 99) / 100 * 100 = 200, so 1200; work at exactly 1200 stays at 1200.
        return tickOrigin +
               (time - tickOrigin + tickIntervalNanos - 1) / tickIntervalNanos * tickIntervalNanos;
    };
    std::optional<uint64_t> deadline;
    if (due) {
        deadline = gridAtOrAfter(*due);
        // Overdue work would otherwise choose a point that has already ticked and fire again at
        // once. If the last point was 1200 and the work was due at 1130, the deadline becomes
        // 1300.
        if (lastTickPoint && *deadline <= *lastTickPoint)
            deadline = *lastTickPoint + tickIntervalNanos;
    }
    // The keepalive is counted from when the last one went out, not from the grid: a tick that
    // ran late would otherwise push the next one past the grid point after it.
    if (const auto keepalive = nextKeepalive(); keepalive && (!deadline || *keepalive < *deadline))
        deadline = keepalive;
    // One of the two is set here, because the early return has handled the case of neither.
    timer->arm(*deadline);
}

// The earliest time at which tick has something to do, keepalives aside. A result in the past is
// normal and means the next possible tick.
std::optional<uint64_t> UsbLinkService::nextWork(uint64_t now) const {
    std::optional<uint64_t> due = listenDue;
    const auto consider = [&due](uint64_t time) {
        if (!due || time < *due) due = time;
    };
    if (listenSentAt) consider(later(*listenSentAt, listenResultTimeoutNanos));
    if (const auto attempt = scheduler_.nextDue()) consider(*attempt);
    for (const auto& [deviceID, tunnel] : tunnels) {
        // A tunnel still waiting for usbmuxd's answer or the iPad's hello has a time-out
        // running, and queued bytes wait for the socket: both are looked at on every tick.
        if (!tunnel.opened || !tunnel.outbox.isEmpty()) consider(now);
    }
    return due;
}

std::optional<uint64_t> UsbLinkService::nextKeepalive() const {
    // An open link at rest needs nothing but its keepalive.
    for (const auto& [deviceID, tunnel] : tunnels) {
        // The first link at rest settles the answer, because lastKeepalive is shared by all links
        // and each would give the same time.
        if (tunnel.opened && tunnel.outbox.isEmpty())
            return later(lastKeepalive, keepaliveIntervalNanos);
    }
    return std::nullopt;
}

void UsbLinkService::stop() {
    requireOnQueue("stop");
    // Cleared first, so that code further up the call stack, such as tick or listenLost, sees the
    // stop when its event handler returns and does not schedule a retry.
    started = false;
    timer.reset();
    socketFolderWatch.reset();
    absentSocketEntry.reset();
    listenSentAt.reset();
    if (listenSocket) {
        listenSocket->close();
        listenSocket.reset();
    }
    // Everything is put away before the first event, so the owner sees a stopped service.
    std::map<int64_t, Tunnel> dropped;
    // Swapped into a local map, so a handler that calls back finds no tunnels and cannot disturb
    // this loop.
    dropped.swap(tunnels);
    scheduler_.clear();
    listenDue.reset();
    for (auto& [deviceID, tunnel] : dropped) {
        tunnel.socket->close();
        // Closed is sent only for links that had been reported as Opened; a tunnel still being set
        // up ends silently.
        if (tunnel.opened) deliver(UsbLinkEvent::Closed{tunnel.id, "USB link stopped"});
    }
}

void UsbLinkService::close(const UsbLinkID& id, const std::string& reason) {
    requireOnQueue("close");
    if (!findTunnel(id.deviceID, id.serial)) return;
    // The schedule counts this as a link that went down, so a tracked device is tried again after
    // the back-off. Use refuse to have the closing count towards giving up.
    closeTunnel(id.deviceID, reason, queue.now(), id.serial);
    scheduleTick();
}

void UsbLinkService::refuse(const UsbLinkID& id, const std::string& reason) {
    requireOnQueue("refuse");
    uint64_t now = queue.now();
    auto it = tunnels.find(id.deviceID);
    // A stale ID is ignored, so a refusal meant for an earlier link is not counted against the
    // present one.
    if (it == tunnels.end() || it->second.id != id) return;
    Tunnel tunnel = std::move(it->second);
    tunnels.erase(it);
    tunnel.socket->close();
    scheduler_.refused(id.deviceID, now);
    // Read before any event goes out, because a handler for Closed may call forgive and change the
    // answer.
    bool gaveUpNow = gaveUp(id.deviceID);
    if (tunnel.opened) deliver(UsbLinkEvent::Closed{tunnel.id, reason});
    if (gaveUpNow) {
        deliver(UsbLinkEvent::ConnectFailed{
            id.deviceID, "refused " + std::to_string(UsbConnectScheduler::maxRefusals) + " times",
            true});
    }
    scheduleTick();
}

void UsbLinkService::forgive(int64_t deviceID, int64_t refusals) {
    requireOnQueue("forgive");
    scheduler_.forgive(deviceID, refusals, queue.now());
    // Forgiving can make the device due now, while the timer may be armed for much later or not at
    // all.
    scheduleTick();
}

bool UsbLinkService::send(const std::vector<std::vector<uint8_t>>& payloads, const UsbLinkID& id) {
    requireOnQueue("send");
    Tunnel* tunnel = findTunnel(id.deviceID, id.serial);
    if (!tunnel || !tunnel->opened) return false;
    // All payloads are framed into one buffer before anything is queued, so one that cannot be
    // wrapped, or an outbox that rejects the data, sends none of them.
    std::vector<uint8_t> joined;
    for (const auto& payload : payloads) {
        auto frame = framing::LinkFrame::wrap(payload);
        if (!frame) return false;
        joined.insert(joined.end(), frame->begin(), frame->end());
    }
    if (!tunnel->outbox.append(joined)) return false;
    // Tries the socket at once instead of waiting for a tick. A write error closes the link in
    // here, so the tunnel pointer must not be used afterwards; true means the frames were queued,
    // not that they arrived.
    flush(id.deviceID, queue.now());
    // What the socket did not take waits for the next tick.
    scheduleTick();
    return true;
}

std::vector<UsbLinkID> UsbLinkService::openLinks() const {
    requireOnQueue("openLinks");
    std::vector<UsbLinkID> ids;
    for (const auto& [deviceID, tunnel] : tunnels) {
        if (tunnel.opened) ids.push_back(tunnel.id);
    }
    return ids;
}

// An ID from an earlier link gives 0, the same as an empty outbox.
std::size_t UsbLinkService::queuedBytes(const UsbLinkID& id) const {
    auto it = tunnels.find(id.deviceID);
    if (it == tunnels.end() || it->second.id != id) return 0;
    return it->second.outbox.queuedCount();
}

std::optional<UsbLinkService::ReadPosition>
UsbLinkService::readPosition(const UsbLinkID& id) const {
    auto it = tunnels.find(id.deviceID);
    if (it == tunnels.end() || it->second.id != id || !it->second.opened) return std::nullopt;
    // The count goes up with each read that brought bytes, and the flag tells whether more are
    // waiting in the socket right now.
    return ReadPosition{it->second.reads, it->second.socket->waitingBytes() > 0};
}

// MARK: housekeeping

void UsbLinkService::timerFired() {
    requireOnQueue("timerFired");
    const uint64_t now = queue.now();
    // Rounds down to the grid point this tick stands for: with an origin of 1000 and an interval
    // of 100, a timer that fires at 1250 records 1200. scheduleTick then chooses a later point for
    // grid work.
    lastTickPoint = now < tickOrigin ? tickOrigin : now - (now - tickOrigin) % tickIntervalNanos;
    tick();
    scheduleTick();
}

void UsbLinkService::tick() {
    uint64_t now = queue.now();
    // The first comparison guards the unsigned subtraction, which would wrap to a huge age if now
    // were the smaller.
    if (listenSentAt && now >= *listenSentAt && now - *listenSentAt >= listenResultTimeoutNanos) {
        listenLost("no Listen result from usbmuxd", now);
        // listenLost delivers events, and a handler may have stopped the service.
        if (!started) return;
    }
    if (listenDue && now >= *listenDue) openListen(now);

    // due has already marked these devices as Connecting. One that is no longer in that state was
    // changed by a handler during this loop and must not be opened.
    for (const auto& device : scheduler_.due(now)) {
        // An event delivered on the way may have stopped the service or dropped the device.
        if (!started) return;
        auto state = scheduler_.state(device.deviceID);
        if (!state || !std::holds_alternative<UsbConnectScheduler::Connecting>(*state)) continue;
        openTunnel(device.deviceID, now);
    }

    for (int64_t id : tunnelIDs()) {
        auto it = tunnels.find(id);
        if (it == tunnels.end()) continue;
        // Copied before the call, because closeTunnel erases the entry it comes from.
        uint64_t serial = it->second.id.serial;
        if (auto reason = it->second.state.tick(now)) closeTunnel(id, *reason, now, serial);
    }

    // Runs after the time-outs, so nothing is written to a tunnel that has just been closed.
    for (int64_t id : tunnelIDs())
        flush(id, now);

    if (now >= lastKeepalive && now - lastKeepalive >= keepaliveIntervalNanos) {
        // Set before the loop and once for all links: links that are skipped or closed in this
        // round do not shift the time of the next one.
        lastKeepalive = now;
        for (int64_t id : tunnelIDs()) {
            auto it = tunnels.find(id);
            if (it == tunnels.end()) continue;
            Tunnel& tunnel = it->second;
            // Links with queued data get no keepalive: their data is the traffic.
            if (!tunnel.opened || !tunnel.outbox.isEmpty()) continue;
            if (!tunnel.socket->writeAll(keepaliveFrame())) {
                closeTunnel(id, "keepalive could not be sent", now, tunnel.id.serial);
            }
        }
    }
}

void UsbLinkService::flush(int64_t deviceID, uint64_t now) {
    auto it = tunnels.find(deviceID);
    if (it == tunnels.end() || it->second.outbox.isEmpty()) return;
    Tunnel& tunnel = it->second;
    UnixSocket& socket = *tunnel.socket;
    // write reports 0 for a full socket and nothing for an error, so a socket that is merely busy
    // is kept apart from one that has failed.
    bool ok =
        tunnel.outbox.drain([&](std::span<const uint8_t> bytes) { return socket.write(bytes); });
    if (!ok) closeTunnel(deviceID, "the iPad stopped taking data", now, tunnel.id.serial);
}

// MARK: Listen connection

void UsbLinkService::openListen(uint64_t now) {
    // Emptied before connecting, because a failure below goes through listenLost, which sets the
    // next retry time. It stays empty while a Listen is open.
    listenDue.reset();
    // Counted before the outcome is known, so the first failure already uses entry 1 of the retry
    // table.
    listenAttempts += 1;
    std::unique_ptr<UnixSocket> socket;
    try {
        socket = UnixSocket::connect(configuration.socketPath);
    } catch (const UnixSocket::ConnectError& error) {
        // No socket file, or one that nobody listens on any more: the daemon is not running.
        const bool absent = error.kind() == UnixSocket::ConnectError::Kind::connect &&
                            (error.error() == ENOENT || error.error() == ECONNREFUSED);
        listenLost("cannot reach usbmuxd at " + configuration.socketPath + ": " + error.text(), now,
                   absent);
        return;
    }
    if (!socket->writeAll(
            UsbmuxRequest::listen(configuration.progName, configuration.clientVersion))) {
        socket->close();
        listenLost("cannot send Listen to usbmuxd", now);
        return;
    }
    listenSocket = std::move(socket);
    listenSentAt = now;
    // A fresh parser, so that half a message from the previous connection cannot be joined to the
    // first bytes of this one.
    listenSession = UsbmuxListenSession();
    // Marks callbacks of earlier listen sockets as out of date: listenReadable drops a serial that
    // is not the current one.
    listenSerial += 1;
    uint64_t serial = listenSerial;
    std::weak_ptr<bool> weak = life;
    listenSocket->startReading(queue, [this, weak, serial] {
        if (weak.expired()) return;
        listenReadable(serial);
        scheduleTick();
    });
}

void UsbLinkService::listenReadable(uint64_t serial) {
    requireOnQueue("listenReadable");
    if (!listenSocket || serial != listenSerial) return;
    uint64_t now = queue.now();
    // One read per callback is enough, as the watch is level-triggered and fires again while bytes
    // remain.
    auto read = listenSocket->read();
    if (read.kind == UnixSocket::ReadOutcome::Kind::nothingYet) return;
    if (read.kind == UnixSocket::ReadOutcome::Kind::end) {
        listenLost("usbmuxd closed the listen connection", now);
        return;
    }

    for (auto& event : listenSession.feed(read.bytes)) {
        // The owner stopped the service from inside an event: this connection is gone.
        if (!listenSocket || serial != listenSerial) return;
        if (auto* failed = std::get_if<UsbmuxListenSession::Failed>(&event)) {
            listenLost(failed->reason, now);
            return;
        }
        if (std::holds_alternative<UsbmuxListenSession::Listening>(event)) {
            // A Listening answer ends the result time-out, the watch for the daemon's socket and
            // the run of failures, so a later loss starts from the shortest delay.
            listenAttempts = 0;
            listenSentAt.reset();
            socketFolderWatch.reset();
            absentSocketEntry.reset();
            deliver(UsbLinkEvent::Listening{});
        } else if (auto* attached = std::get_if<UsbmuxListenSession::Attached>(&event)) {
            auto verdict = configuration.filter.verdict(attached->device);
            // Tracking makes the device due at once. The tunnel itself is opened by a tick, which
            // the scheduleTick after this callback arranges.
            if (verdict == UsbDeviceFilter::Verdict::accept && configuration.connectToDevices &&
                !scheduler_.isTracked(attached->device.deviceID) &&
                scheduler_.count() < UsbConnectScheduler::maxDevices) {
                scheduler_.attach(attached->device, now);
            }
            // Reported as accepted even when the schedule is full: it is simply never connected.
            deliver(UsbLinkEvent::DeviceAttached{std::move(attached->device), verdict});
        } else if (auto* detached = std::get_if<UsbmuxListenSession::Detached>(&event)) {
            int64_t id = detached->deviceID;
            // Untracked before its tunnel is closed, and without closeTunnel, which would report a
            // failed connection to the schedule. The owner hears Closed first, then
            // DeviceDetached.
            scheduler_.detach(id);
            auto it = tunnels.find(id);
            if (it != tunnels.end()) {
                Tunnel tunnel = std::move(it->second);
                tunnels.erase(it);
                tunnel.socket->close();
                if (tunnel.opened) deliver(UsbLinkEvent::Closed{tunnel.id, "cable detached"});
            }
            deliver(UsbLinkEvent::DeviceDetached{id});
        }
    }
}

void UsbLinkService::listenLost(const std::string& reason, uint64_t now, bool usbmuxdAbsent) {
    if (listenSocket) {
        listenSocket->close();
        listenSocket.reset();
    }
    listenSentAt.reset();
    // Without a listen connection no detach would be heard, so every tracked device is dropped
    // now. The IDs are a copy, because handlers may change the schedule during the loop.
    for (int64_t id : scheduler_.deviceIDs()) {
        if (!scheduler_.detach(id)) continue;  // already dropped by the owner's doing
        auto it = tunnels.find(id);
        if (it != tunnels.end()) {
            Tunnel tunnel = std::move(it->second);
            tunnels.erase(it);
            tunnel.socket->close();
            if (tunnel.opened) deliver(UsbLinkEvent::Closed{tunnel.id, "usbmuxd connection lost"});
        }
        deliver(UsbLinkEvent::DeviceDetached{id});
    }
    // Never given up while started: usbmuxd comes and goes with the devices plugged in.
    bool retrying = started;
    if (retrying) {
        // The index is 0 when a working Listen is lost, 1 after the first failed attempt, and
        // stays at 4 from the fourth failure on.
        auto index = static_cast<std::size_t>(std::min<int64_t>(listenAttempts, 4));
        listenDue = later(now, listenRetryNanos[index]);
        if (usbmuxdAbsent) {
            // Remembered before the watch begins, so that a leftover socket file is not taken for
            // a new daemon when something else in the folder changes.
            absentSocketEntry = socketEntry();
            watchSocketFolder();
        }
    }
    deliver(UsbLinkEvent::ListenFailed{reason, retrying, usbmuxdAbsent});
}

void UsbLinkService::watchSocketFolder() {
    // The watch outlives single retries, so repeated failures do not stack up watches; it goes
    // when Listening arrives or the service stops.
    if (socketFolderWatch || !watchFolder) return;
    const auto folder = std::filesystem::path(configuration.socketPath).parent_path();
    std::weak_ptr<bool> weak = life;
    // A bare file name as the socket path has no parent, and the current folder is watched
    // instead.
    socketFolderWatch = watchFolder(queue, {folder.empty() ? "." : folder}, 0, [this, weak] {
        if (weak.expired()) return;
        socketFolderChanged();
        scheduleTick();
    });
}

void UsbLinkService::socketFolderChanged() {
    requireOnQueue("socketFolderChanged");
    // Only while waiting for a Listen: an entry that appears while one is open changes nothing.
    if (!started || listenSocket || !listenDue) return;
    // The folder is shared (/run): only the socket's own name counts, and only when the entry
    // under it is not the one that was already there when the daemon was found absent.
    const auto entry = socketEntry();
    if (!entry || entry == absentSocketEntry) return;
    absentSocketEntry = entry;
    // The daemon's socket may appear a moment before it listens: the retries start over from
    // the shortest delay.
    listenAttempts = 0;
    // Makes the Listen due now; the callback's scheduleTick brings the timer forward to the next
    // tick.
    listenDue = queue.now();
}

std::optional<std::pair<uint64_t, uint64_t>> UsbLinkService::socketEntry() const {
    struct stat info {};
    // lstat looks at the entry itself and does not follow a symbolic link. Device and inode number
    // together identify it, so a socket file that was deleted and created anew normally differs
    // from the old one.
    if (::lstat(configuration.socketPath.c_str(), &info) != 0) return std::nullopt;
    return std::pair<uint64_t, uint64_t>{static_cast<uint64_t>(info.st_dev),
                                         static_cast<uint64_t>(info.st_ino)};
}

// MARK: tunnels

void UsbLinkService::openTunnel(int64_t deviceID, uint64_t now) {
    std::unique_ptr<UnixSocket> socket;
    try {
        socket = UnixSocket::connect(configuration.socketPath);
    } catch (const UnixSocket::ConnectError& error) {
        // The schedule is told before the event is built, because gaveUp reads the state this call
        // sets.
        scheduler_.connectFailed(deviceID, now);
        deliver(UsbLinkEvent::ConnectFailed{deviceID, "cannot reach usbmuxd: " + error.text(),
                                            gaveUp(deviceID)});
        return;
    }
    auto request = UsbmuxRequest::connect(deviceID, configuration.port, configuration.progName,
                                          configuration.clientVersion);
    if (!socket->writeAll(request)) {
        socket->close();
        scheduler_.connectFailed(deviceID, now);
        deliver(UsbLinkEvent::ConnectFailed{deviceID, "cannot send Connect to usbmuxd",
                                            gaveUp(deviceID)});
        return;
    }
    // Never reused while the service lives, so an ID held from an earlier link to this device
    // cannot match the new one.
    nextSerial += 1;
    uint64_t serial = nextSerial;
    // emplace leaves an existing entry in place, so any old tunnel for this device has to go
    // first.
    tunnels.erase(deviceID);
    auto [it, inserted] = tunnels.emplace(
        deviceID,
        Tunnel{UsbLinkID{deviceID, serial}, std::move(socket), UsbTunnel(now), false, {}});
    std::weak_ptr<bool> weak = life;
    // The callback carries the ID and serial rather than a pointer to the tunnel, which may be
    // erased before it runs.
    it->second.socket->startReading(queue, [this, weak, deviceID, serial] {
        if (weak.expired()) return;
        tunnelReadable(deviceID, serial);
        scheduleTick();
    });
}

void UsbLinkService::tunnelReadable(int64_t deviceID, uint64_t serial) {
    requireOnQueue("tunnelReadable");
    Tunnel* tunnel = findTunnel(deviceID, serial);
    if (!tunnel) return;
    // The kept buffers serve one read at a time; a read inside an owner's handler (which no
    // owner does today) gets buffers of its own.
    if (reading) {
        UsbTunnel::EventList events;
        std::vector<uint8_t> buffer(UnixSocket::readLimit);
        readTunnel(*tunnel, deviceID, serial, buffer, events, nullptr);
        return;
    }
    reading = true;
    readEvents.clear();
    readTunnel(*tunnel, deviceID, serial, readBuffer, readEvents, &payloadEvent);
    reading = false;
}

void UsbLinkService::readTunnel(Tunnel& tunnel, int64_t deviceID, uint64_t serial,
                                std::span<uint8_t> buffer, UsbTunnel::EventList& events,
                                UsbLinkEvent* payloadSlot) {
    uint64_t now = queue.now();
    // At most one buffer is read per callback, so a busy link lets the other work on the queue
    // have its turn.
    const auto read = tunnel.socket->readInto(buffer);
    if (read.kind == UnixSocket::ReadOutcome::Kind::nothingYet) return;
    if (read.kind == UnixSocket::ReadOutcome::Kind::end) {
        closeTunnel(deviceID, "the iPad or usbmuxd closed the connection", now, serial);
        return;
    }

    ++tunnel.reads;
    // The tunnel's new state is in place before any event goes out.
    tunnel.state.feed(buffer.first(read.count), now, events);
    // Copied, because any handler below may close the link and destroy the tunnel behind the
    // reference. From here on the tunnel is looked up again.
    const UsbLinkID id = tunnel.id;
    for (auto& event : events.events()) {
        if (auto* payload = std::get_if<UsbTunnel::Payload>(&event)) {
            // Still delivered when the owner closed the link on an earlier payload of this read.
            if (payloadSlot) {
                // std::get throws if the slot holds another kind of event, so payloadEvent must
                // always hold a Payload.
                auto& slot = std::get<UsbLinkEvent::Payload>(payloadSlot->value);
                slot.from = id;
                slot.bytes.swap(payload->bytes);
                onEvent(*payloadSlot);
                // Swapped back, so the list and the slot both keep their buffers for later reads;
                // the bytes are never copied.
                slot.bytes.swap(payload->bytes);
            } else {
                deliver(UsbLinkEvent::Payload{std::move(payload->bytes), id});
            }
        } else if (auto* closed = std::get_if<UsbTunnel::Closed>(&event)) {
            closeTunnel(deviceID, closed->reason, now, serial);
            // Events after a Closed are dropped, as the tunnel no longer exists.
            return;
        } else if (std::holds_alternative<UsbTunnel::TunnelOpen>(event)) {
            Tunnel* current = findTunnel(deviceID, serial);
            if (!current) return;
            if (!current->socket->writeAll(UsbTunnel::helloFrame())) {
                closeTunnel(deviceID, "cannot send hello", now, serial);
                return;
            }
        } else if (std::holds_alternative<UsbTunnel::Opened>(event)) {
            Tunnel* current = findTunnel(deviceID, serial);
            if (!current) return;
            // Set before the event goes out, so the owner can call send from inside its Opened
            // handler.
            current->opened = true;
            // Resets the attempt count, so a later loss starts from the shortest back-off.
            scheduler_.connected(deviceID);
            deliver(UsbLinkEvent::Opened{id});
        }
    }
}

void UsbLinkService::closeTunnel(int64_t deviceID, const std::string& reason, uint64_t now,
                                 std::optional<uint64_t> serial) {
    auto it = tunnels.find(deviceID);
    if (it == tunnels.end() || (serial && it->second.id.serial != *serial)) return;
    // Moved out and erased before anything is delivered: a handler sees the link as gone, and
    // closing it again finds nothing.
    Tunnel tunnel = std::move(it->second);
    tunnels.erase(it);
    tunnel.socket->close();
    // The back-off is scheduled before the owner hears of it; after a link was up the attempt
    // count is 0, so the next try comes 250 ms later.
    scheduler_.connectFailed(deviceID, now);
    // A tunnel that never opened ends in ConnectFailed, so the owner gets no Closed for a link it
    // was never told about.
    if (tunnel.opened) {
        deliver(UsbLinkEvent::Closed{tunnel.id, reason});
    } else {
        deliver(UsbLinkEvent::ConnectFailed{deviceID, reason, gaveUp(deviceID)});
    }
}

}  // namespace vellox::usb
