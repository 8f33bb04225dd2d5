/*
 * Plays usbmuxd, and the iPad app behind it, on a Unix socket in a temporary folder of its own. An
 * accepted connection starts fresh, and its request makes it a listener, which gets attach and
 * detach notices, or a tunnel, whose further bytes are link frames for the app. What the app
 * receives is noted in an AppLink that stays in `links` after the connection is gone, so a test
 * can still look at it. Queued callbacks carry a connection's number and look it up again, because
 * the connection may have been closed in the meantime. `listenReply` and `connectReply` choose
 * between normal answers and deliberately wrong ones.
 */
#include "TestSupport/FakeUsbmuxd.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vellox::usb {

namespace {

// plist_t is a plain void pointer, so this deleter lets a unique_ptr own a whole tree; freeing the
// root frees the nodes set into it.
struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// The caller keeps `dict`. The library allocates the XML text, so it is copied and given back
// through the library's own free function.
std::vector<uint8_t> xmlPayload(plist_t dict) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dict, &xml, &length);
    std::vector<uint8_t> bytes(xml, xml + length);
    plist_to_xml_free(xml);
    return bytes;
}

std::vector<uint8_t> packetOf(uint32_t tag, plist_t dict) {
    return UsbmuxPacket{tag, xmlPayload(dict)}.bytes();
}

// A missing key and a value of another type both give nothing. The node is borrowed from the
// dictionary, but its text is a copy that has to be freed here.
std::optional<std::string> stringItem(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string text = value ? value : "";
    std::free(value);
    return text;
}

// Only integer nodes count: a number sent as a string is treated as missing, and the callers then
// use 0.
std::optional<int64_t> integerItem(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return static_cast<int64_t>(value);
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

struct FakeUsbmuxd::Connection {
    // `fresh` still waits for its request. `finished` has had a Connect answered without getting a
    // tunnel; what it sends later is read and dropped.
    enum class Role : uint8_t { fresh, listener, tunnel, finished };

    uint64_t number = 0;
    int fd = -1;
    std::unique_ptr<platform::QueueSource> source;  // watches a duplicate of fd
    // Keeps the start of a packet that arrived in pieces until the rest comes. The app's frames
    // need a decoder of their own, since the stream changes format after Connect.
    UsbmuxPacketDecoder decoder;
    Role role = Role::fresh;
    // Set just for tunnels and shared with `links`, which keeps it after this connection ends.
    std::shared_ptr<AppLink> link;
    framing::LinkFrameDecoder appDecoder;
    bool paused = false;
    // Bytes the socket would not take yet, in order; later writes queue behind them.
    std::vector<uint8_t> unsent;
    std::unique_ptr<platform::OneShotTimer> flushTimer;

    ~Connection() {
        flushTimer.reset();
        source.reset();  // closes the duplicate once the queue stopped watching it
        if (fd >= 0) ::close(fd);
    }
};

FakeUsbmuxd::FakeUsbmuxd(platform::SerialQueue& queue) : queue(queue) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char folderTemplate[] = "/tmp/vellox-usbmuxd-XXXXXX";
    if (!::mkdtemp(folderTemplate)) throw std::runtime_error("mkdtemp failed");
    folder_ = folderTemplate;
    socketPath_ = folder_ + "/usbmuxd";
    listenOnPath();
}

FakeUsbmuxd::~FakeUsbmuxd() {
    shutDown();
    // The overload with an error code is used so that a failed removal cannot throw out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void FakeUsbmuxd::listenOnPath() {
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path has 34 characters and fits the 108 bytes of sun_path on Linux; the zeroed remainder
    // terminates it.
    std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 64) != 0) {
        throw std::runtime_error("fake usbmuxd cannot listen on " + socketPath_);
    }
    // The source closes its own duplicate when it is done, so `shutDown` can close `listenFd`
    // independently.
    int watched = ::dup(listenFd);
    acceptSource = queue.readSource(
        watched, [this] { accepted(); }, [watched] { ::close(watched); });
}

void FakeUsbmuxd::shutDown() {
    acceptSource.reset();
    // The socket's name goes too: binding to a path that still exists fails, and `restart` binds
    // to the same one.
    if (listenFd >= 0) {
        ::close(listenFd);
        listenFd = -1;
        ::unlink(socketPath_.c_str());
    }
    // Each close erases an entry, so the loop takes the first one afresh instead of keeping an
    // iterator.
    while (!connections.empty())
        closeConnection(connections.begin()->first);
}

// Does nothing while the socket is still listening. Attached devices, recorded requests and links
// carry over from before the shutdown.
void FakeUsbmuxd::restart() {
    if (listenFd < 0) listenOnPath();
}

// Also used to resume a paused tunnel. The handler holds the number, not the reference, which
// would dangle once the connection is erased.
void FakeUsbmuxd::watch(Connection& connection) {
    int watched = ::dup(connection.fd);
    uint64_t number = connection.number;
    connection.source = queue.readSource(
        watched, [this, number] { readable(number); }, [watched] { ::close(watched); });
}

void FakeUsbmuxd::accepted() {
    // Non-blocking whatever the queue does to the descriptor it watches (Asio makes the shared
    // description non-blocking): a full socket keeps the bytes for later instead of failing.
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    auto connection = std::make_unique<Connection>();
    // Numbers rise and are not reused, so a late callback cannot reach a newer connection by
    // mistake.
    connection->number = ++nextConnection;
    connection->fd = fd;
    // Watching before the map holds the connection works because the read handler runs on this
    // same serial queue, after this method has returned.
    watch(*connection);
    connections.emplace(connection->number, std::move(connection));
}

// True means sent or queued, not that the peer has read it. False means a broken socket or a full
// backlog; the connection is left open either way.
bool FakeUsbmuxd::write(Connection& connection, std::span<const uint8_t> bytes) {
    // A frame is whole or not at all on the stream: what the socket does not take now waits, in
    // order, and goes once the reader has made room, as a real app's buffered writes do.
    if (!connection.unsent.empty()) {
        // Bytes that would pass the limit are refused whole, so the backlog still ends where an
        // accepted write ended. No timer is armed here: a backlog exists only after `armFlush` has
        // been called for it.
        if (connection.unsent.size() + bytes.size() > maxUnsentBytes) return false;
        connection.unsent.insert(connection.unsent.end(), bytes.begin(), bytes.end());
        return true;
    }
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        ssize_t count =
            ::send(connection.fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Of 100 bytes with 60 taken, the last 40 wait here. This first remainder is kept
            // whatever its size; the limit applies to what joins it later.
            connection.unsent.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                     bytes.end());
            armFlush(connection);
            return true;
        }
        if (count <= 0) return false;
        offset += static_cast<std::size_t>(count);
    }
    return true;
}

// The timer is made at the first need and armed again for each retry.
void FakeUsbmuxd::armFlush(Connection& connection) {
    if (!connection.flushTimer) {
        const uint64_t number = connection.number;
        connection.flushTimer = queue.oneShot([this, number] { flush(number); });
    }
    connection.flushTimer->arm(queue.now() + flushRetryNanos);
}

void FakeUsbmuxd::flush(uint64_t number) {
    auto it = connections.find(number);
    if (it == connections.end()) return;
    Connection& connection = *it->second;
    std::vector<uint8_t> waiting;
    // Emptying `unsent` first makes `write` try the socket instead of appending to the backlog,
    // and keeps its input apart from the vector it may refill. If the socket is still full, the
    // rest goes back and the timer is armed again.
    waiting.swap(connection.unsent);
    // A broken socket drops what waited; its read handler sees the end and closes it.
    (void)write(connection, waiting);
}

// Erasing destroys the connection, closes its socket and drops its unsent bytes, so a caller must
// not use a reference to it afterwards. An unknown number is ignored.
void FakeUsbmuxd::closeConnection(uint64_t number) {
    auto it = connections.find(number);
    if (it == connections.end()) return;
    if (it->second->link) it->second->link->open = false;
    connections.erase(it);
}

void FakeUsbmuxd::readable(uint64_t number) {
    auto it = connections.find(number);
    if (it == connections.end()) return;
    Connection& connection = *it->second;
    uint8_t buffer[65'536];
    ssize_t count = ::read(connection.fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // End of stream and a real read error are handled alike.
    if (count <= 0) {
        // The Mac's end of a tunnel to the app: the Mac closed the link.
        const bool macClosed = connection.role == Connection::Role::tunnel && connection.link;
        // Copied before the close, which destroys the connection. `onAppClosed` runs last and
        // reports just this case, not tunnels that the double closes itself.
        const int64_t deviceID = macClosed ? connection.link->deviceID : 0;
        closeConnection(number);
        if (macClosed && onAppClosed) onAppClosed(deviceID);
        return;
    }
    std::span<const uint8_t> slice(buffer, static_cast<std::size_t>(count));
    if (connection.role == Connection::Role::tunnel) {
        appReceived(connection, slice);
        return;
    }
    // One read may hold several packets, or part of one. Each push takes its bytes off `slice`,
    // and the loop ends when no whole packet is left or the role changes.
    while (connection.role == Connection::Role::fresh ||
           connection.role == Connection::Role::listener) {
        std::optional<UsbmuxPacket> packet;
        try {
            packet = connection.decoder.push(slice);
        } catch (const UsbmuxError&) {
            closeConnection(number);
            return;
        }
        if (!packet) return;
        handleRequest(connection, *packet);
        // The request may have closed the connection, so this is checked by number before the loop
        // condition reads `connection` again.
        if (connections.count(number) == 0) return;
    }
    // Bytes after a Connect request belong to the app.
    if (connection.role == Connection::Role::tunnel && !slice.empty())
        appReceived(connection, slice);
}

// A payload that is no property list leaves `type` empty and falls through to result 1, as does a
// second request on a listener.
void FakeUsbmuxd::handleRequest(Connection& connection, const UsbmuxPacket& packet) {
    std::string text(packet.payload.begin(), packet.payload.end());
    plist_t parsed = nullptr;
    plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &parsed);
    Plist root(parsed);
    auto type = parsed ? stringItem(parsed, "MessageType") : std::nullopt;
    if (type == "Listen" && connection.role == Connection::Role::fresh) {
        listenPayloads_.push_back(packet.payload);
        handleListen(connection, packet.tag);
        return;
    }
    if (type == "Connect" && connection.role == Connection::Role::fresh) {
        auto port = integerItem(parsed, "PortNumber").value_or(0);
        // PortNumber carries the port in network byte order, so its two bytes are swapped back:
        // port 1234 is 0x04D2 and arrives as 0xD204, or 53764.
        auto swapped = static_cast<uint16_t>(((port & 0xFF) << 8) | ((port >> 8) & 0xFF));
        ConnectRequest request{integerItem(parsed, "DeviceID").value_or(0), swapped,
                               stringItem(parsed, "ProgName").value_or(""),
                               stringItem(parsed, "ClientVersionString").value_or(""),
                               packet.payload};
        // Recorded before the answer is chosen, so refused and unanswered requests are in the list
        // as well.
        connectRequests_.push_back(request);
        handleConnect(connection, packet.tag, packet.payload, request.deviceID, request.port);
        return;
    }
    write(connection, resultMessage(packet.tag, 1));  // badCommand, as the daemon answers
}

void FakeUsbmuxd::handleListen(Connection& connection, uint32_t tag) {
    ++listenRequests_;
    // Set before the reply is chosen, so a refused client counts as a listener too. That is why
    // `attach` and `detach` also look at `listenReply`.
    connection.role = Connection::Role::listener;
    std::vector<uint8_t> out;
    switch (listenReply) {
    case ListenReply::ok:
        // The result comes first, then one notice for each device already attached, all in a
        // single write.
        append(out, resultMessage(tag, 0));
        for (const auto& [id, device] : devices)
            append(out, attachedMessage(device.device));
        break;
    case ListenReply::refuse: append(out, resultMessage(tag, listenRefusal)); break;
    case ListenReply::wrongTag: append(out, resultMessage(2, 0)); break;
    case ListenReply::noticeFirst:
        // Device 99 exists in this notice only; it is not entered in `devices`.
        append(out, attachedMessage(UsbDevice{99, "USB", 0x12AB, std::nullopt}));
        append(out, resultMessage(tag, 0));
        break;
    case ListenReply::malformed: append(out, malformedHeader()); break;
    // The connection stays open without an answer, as for a daemon that hangs.
    case ListenReply::silent: return;
    case ListenReply::hangUp: closeConnection(connection.number); return;
    }
    write(connection, out);
}

// In automatic mode the result is 2 for a device that is not attached, 3 when its app does not
// listen on the port, and 0 with a tunnel otherwise. The other modes answer the same whatever the
// device.
void FakeUsbmuxd::handleConnect(Connection& connection, uint32_t tag, const std::vector<uint8_t>&,
                                int64_t deviceID, uint16_t port) {
    std::vector<uint8_t> out;
    switch (connectReply) {
    case ConnectReply::automatic: {
        auto it = devices.find(deviceID);
        if (it == devices.end()) {
            append(out, resultMessage(tag, 2));
            break;
        }
        const auto other = otherAppPorts.find(port);
        // A port registered in `otherAppPorts` gets the raw socket instead of a tunnel. The result
        // has to be written before the socket changes hands.
        if (it->second.appListening && port != appPort && other != otherAppPorts.end()) {
            append(out, resultMessage(tag, 0));
            write(connection, out);
            // Closing the connection closes its own descriptor, so the taker gets a duplicate,
            // which it then owns. The close comes first so that this object no longer reads from
            // the socket.
            const int handed = ::dup(connection.fd);
            const auto take = other->second;
            closeConnection(connection.number);
            if (handed >= 0) take(deviceID, handed);
            return;
        }
        if (!it->second.appListening || port != appPort) {
            append(out, resultMessage(tag, 3));
            break;
        }
        append(out, resultMessage(tag, 0));
        connection.role = Connection::Role::tunnel;
        connection.link = std::make_shared<AppLink>();
        connection.link->deviceID = deviceID;
        links.push_back(connection.link);
        if (app.sendHello) {
            auto hello = *framing::LinkFrame::wrap(
                framing::LinkHello{app.helloRole, app.helloVersion}.encode());
            // In one write, the client may find the hello behind the result in a single read. Two
            // writes keep them apart at the sender, though the stream may still join them.
            if (app.helloWithResult) {
                append(out, hello);
            } else {
                write(connection, out);
                out = hello;
            }
        }
        break;
    }
    case ConnectReply::refuse: append(out, resultMessage(tag, connectRefusal)); break;
    case ConnectReply::wrongTag: append(out, resultMessage(1, 0)); break;
    case ConnectReply::notice: {
        // A notice under the request's tag, so only its type is wrong.
        auto notice = attachedMessage(UsbDevice{deviceID, "USB", 0x12AB, std::nullopt});
        // The header is four 32-bit little-endian fields with the tag last, at byte 12.
        // `attachedMessage` leaves it 0, so setting the low byte is enough for tags up to 255.
        notice[12] = static_cast<uint8_t>(tag);
        append(out, notice);
        break;
    }
    case ConnectReply::malformed: append(out, malformedHeader()); break;
    case ConnectReply::silent: return;
    case ConnectReply::hangUp: closeConnection(connection.number); return;
    }
    write(connection, out);
    // A silent reply returns earlier and leaves the role fresh, so a further request on that
    // connection is still handled.
    if (connection.role != Connection::Role::tunnel) connection.role = Connection::Role::finished;
}

// Notes everything in the link first and calls the handlers last, so a handler sees all frames of
// this read in `appLink`.
void FakeUsbmuxd::appReceived(Connection& connection, std::span<const uint8_t> bytes) {
    AppLink& link = *connection.link;
    link.bytesReceived += bytes.size();
    std::vector<std::vector<uint8_t>> taken;
    std::size_t keepalives = 0;
    for (auto& frame : connection.appDecoder.push(bytes)) {
        // Only a frame that arrives before any other was noted can be the Mac's hello; one that
        // comes later is kept as an ordinary payload.
        bool first = !link.firstFrameWasHello && !link.macHello && link.payloads.empty() &&
                     link.keepalives == 0;
        if (first && framing::LinkHello::matches(frame)) {
            link.macHello = framing::LinkHello::decode(frame);
            link.firstFrameWasHello = link.macHello.has_value();
            continue;
        }
        auto keepalive = framing::LinkKeepalive::bytes();
        // The form with four iterators compares the lengths too, so a longer frame that begins
        // like a keepalive is not taken for one.
        if (std::equal(frame.begin(), frame.end(), keepalive.begin(), keepalive.end())) {
            ++link.keepalives;
            ++keepalives;
        } else {
            link.payloads.push_back(frame);
            if (onAppPayload) taken.push_back(std::move(frame));
        }
    }
    if (connection.appDecoder.failure()) link.framingFailed = true;
    // The handler may write and so close this connection: nothing of it is touched afterwards.
    const int64_t deviceID = link.deviceID;
    // Keepalives are reported before payloads, whatever their order on the wire: payload,
    // keepalive, payload gives one `onKeepalive`, then two `onAppPayload` calls.
    for (std::size_t i = 0; i < keepalives && onKeepalive; ++i)
        onKeepalive(deviceID);
    for (const auto& payload : taken)
        onAppPayload(deviceID, payload);
}

void FakeUsbmuxd::attach(UsbDevice device, bool appListening) {
    int64_t id = device.deviceID;
    // An id that is already attached is overwritten, and the listeners get another notice.
    devices[id] = Device{device, appListening};
    auto notice = attachedMessage(device);
    for (auto& [number, connection] : connections) {
        if (connection->role == Connection::Role::listener && listenReply == ListenReply::ok) {
            write(*connection, notice);
        }
    }
}

void FakeUsbmuxd::detach(int64_t deviceID) {
    // The device goes first, so a Connect that comes later gets result 2.
    devices.erase(deviceID);
    auto notice = detachedMessage(deviceID);
    // Closing erases from `connections`, so the numbers are collected first and closed after the
    // loop.
    std::vector<uint64_t> doomed;
    for (auto& [number, connection] : connections) {
        if (connection->role == Connection::Role::listener && listenReply == ListenReply::ok) {
            write(*connection, notice);
        }
        if (connection->link && connection->link->deviceID == deviceID) doomed.push_back(number);
    }
    // The daemon drops the tunnels of a device that is gone.
    for (uint64_t number : doomed)
        closeConnection(number);
}

// Affects later Connect requests only; tunnels already open stay open. An unknown device is
// ignored.
void FakeUsbmuxd::setAppListening(int64_t deviceID, bool listening) {
    auto it = devices.find(deviceID);
    if (it != devices.end()) it->second.appListening = listening;
}

// Ends the listeners without a notice. Tunnels and the listening socket remain, so a client can
// connect and listen again.
void FakeUsbmuxd::dropListeners() {
    std::vector<uint64_t> doomed;
    for (auto& [number, connection] : connections) {
        if (connection->role == Connection::Role::listener) doomed.push_back(number);
    }
    for (uint64_t number : doomed)
        closeConnection(number);
}

std::size_t FakeUsbmuxd::openListenConnections() const {
    return static_cast<std::size_t>(
        std::count_if(connections.begin(), connections.end(), [](const auto& entry) {
            return entry.second->role == Connection::Role::listener;
        }));
}

// Each match replaces the one before, so the last in the order of `connections` is returned; null
// when the device has no open tunnel.
FakeUsbmuxd::Connection* FakeUsbmuxd::newestTunnel(int64_t deviceID) {
    Connection* newest = nullptr;
    for (auto& [number, connection] : connections) {
        if (connection->link && connection->link->deviceID == deviceID) newest = connection.get();
    }
    return newest;
}

// Adds no framing, so a test can send broken or partial frames. True also covers bytes that still
// wait in the backlog.
bool FakeUsbmuxd::sendRaw(int64_t deviceID, std::span<const uint8_t> bytes) {
    Connection* connection = newestTunnel(deviceID);
    return connection && write(*connection, bytes);
}

bool FakeUsbmuxd::sendPayload(int64_t deviceID, std::span<const uint8_t> payload) {
    // A payload that cannot be wrapped as a frame gives false, and nothing is sent.
    auto frame = framing::LinkFrame::wrap(payload);
    return frame && sendRaw(deviceID, *frame);
}

bool FakeUsbmuxd::sendHello(int64_t deviceID, uint16_t version, framing::LinkHello::Role role) {
    return sendRaw(deviceID, *framing::LinkFrame::wrap(framing::LinkHello{role, version}.encode()));
}

// `onAppClosed` is not called, since the app's side ends the tunnel here.
void FakeUsbmuxd::hangUpTunnel(int64_t deviceID) {
    if (Connection* connection = newestTunnel(deviceID)) closeConnection(connection->number);
}

void FakeUsbmuxd::pauseReading(int64_t deviceID, bool paused) {
    Connection* connection = newestTunnel(deviceID);
    // Asking for the state it is already in changes nothing, so resuming twice does not set up a
    // second watch.
    if (!connection || connection->paused == paused) return;
    connection->paused = paused;
    if (paused) {
        // With no reader the socket's buffer fills until the Mac can write no more. A hang-up by
        // the Mac also goes unnoticed until reading resumes.
        connection->source.reset();
    } else {
        watch(*connection);
    }
}

const FakeUsbmuxd::AppLink* FakeUsbmuxd::appLink(int64_t deviceID) const {
    // Walks from the newest link back and includes closed ones, unlike `newestTunnel`.
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        if ((*it)->deviceID == deviceID) return it->get();
    }
    return nullptr;
}

std::size_t FakeUsbmuxd::tunnelsMade(int64_t deviceID) const {
    return static_cast<std::size_t>(std::count_if(
        links.begin(), links.end(), [&](const auto& link) { return link->deviceID == deviceID; }));
}

std::size_t FakeUsbmuxd::openTunnels() const {
    return static_cast<std::size_t>(
        std::count_if(connections.begin(), connections.end(), [](const auto& entry) {
            return entry.second->role == Connection::Role::tunnel;
        }));
}

// Setting an item hands the node to the dictionary, so only the root needs an owner.
std::vector<uint8_t> FakeUsbmuxd::resultMessage(uint32_t tag, int64_t number) {
    Plist dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "MessageType", plist_new_string("Result"));
    plist_dict_set_item(dict.get(), "Number", plist_new_uint(static_cast<uint64_t>(number)));
    return packetOf(tag, dict.get());
}

std::vector<uint8_t> FakeUsbmuxd::attachedMessage(const UsbDevice& device) {
    Plist dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "DeviceID",
                        plist_new_uint(static_cast<uint64_t>(device.deviceID)));
    plist_dict_set_item(dict.get(), "MessageType", plist_new_string("Attached"));
    // Freed with `dict` after it is set into it below. Optional properties that the device lacks
    // are left out, not sent empty.
    plist_t properties = plist_new_dict();
    if (device.connectionType) {
        plist_dict_set_item(properties, "ConnectionType",
                            plist_new_string(device.connectionType->c_str()));
    }
    plist_dict_set_item(properties, "DeviceID",
                        plist_new_uint(static_cast<uint64_t>(device.deviceID)));
    plist_dict_set_item(properties, "LocationID", plist_new_uint(0));
    if (device.productID) {
        plist_dict_set_item(properties, "ProductID",
                            plist_new_uint(static_cast<uint64_t>(*device.productID)));
    }
    if (device.serialNumber) {
        plist_dict_set_item(properties, "SerialNumber",
                            plist_new_string(device.serialNumber->c_str()));
    }
    plist_dict_set_item(dict.get(), "Properties", properties);
    // Notices answer no request and carry tag 0.
    return packetOf(0, dict.get());
}

std::vector<uint8_t> FakeUsbmuxd::detachedMessage(int64_t deviceID) {
    Plist dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "DeviceID", plist_new_uint(static_cast<uint64_t>(deviceID)));
    plist_dict_set_item(dict.get(), "MessageType", plist_new_string("Detached"));
    return packetOf(0, dict.get());
}

// Plist packets use version 1, so version 2 makes the header invalid. Ten spaces follow as the
// body.
std::vector<uint8_t> FakeUsbmuxd::malformedHeader() {
    UsbmuxHeader header(10, 0);
    header.version = 2;
    auto bytes = header.bytes();
    std::vector<uint8_t> out(bytes.size() + 10, ' ');
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

}  // namespace vellox::usb
