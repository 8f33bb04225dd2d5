#pragma once

// Internal to PlatformLinux: only its .cpp files include this header.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/SerialQueue.h"
#include "PlatformLinux/NgtcpSupport.h"

namespace vellox::platform {

class NgtcpConnection;

// One UDP socket and the connections it carries, found by their connection IDs. A listener's
// endpoint accepts new connections while the listener runs; a client's carries one.
class UdpEndpoint : public std::enable_shared_from_this<UdpEndpoint> {
public:
    UdpEndpoint(SerialQueue& queue, int fd) : queue(queue), fd(fd) {
        localLength = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength);
    }
    ~UdpEndpoint() {
        if (reader) {
            reader->cancel();
        } else if (fd >= 0) {
            ::close(fd);
        }
    }

    void startReading() {
        std::weak_ptr<UdpEndpoint> weak = weak_from_this();
        int descriptor = fd;
        reader = queue.readSource(
            fd,
            [weak] {
                if (auto self = weak.lock()) self->readPackets();
            },
            [descriptor] { ::close(descriptor); });
    }

    void send(const sockaddr* to, socklen_t toLength, const uint8_t* data, std::size_t length) {
        ssize_t sent;
        do {
            sent = ::sendto(fd, data, length, 0, to, toLength);
        } while (sent < 0 && errno == EINTR);
        // A full socket buffer loses the packet; QUIC's recovery sends it again.
    }

    void add(const ConnectionIdKey& cid, std::weak_ptr<NgtcpConnection> connection) {
        connections[cid] = std::move(connection);
    }
    void remove(const ConnectionIdKey& cid) { connections.erase(cid); }
    void removeAll(const NgtcpConnection* connection) {
        std::erase_if(connections, [&](const auto& entry) {
            auto held = entry.second.lock();
            return !held || held.get() == connection;
        });
    }

    // While this endpoint reads its socket: takes the connection to flush once the reads of this
    // turn are done and says true; false at any other time (the caller flushes its own way).
    bool flushAfterReads(const std::shared_ptr<NgtcpConnection>& connection);
    // Reads what already waits in the socket, without waiting, between two packets of a
    // connection's long write (a frame of video): a pen datagram that came meanwhile is handled
    // now, not after the write. The other connections that read something are flushed; the writer
    // goes on with its own write. True when a packet was read.
    bool readBetweenWrites(const NgtcpConnection& writer);

    SerialQueue& queue;
    int fd;
    sockaddr_storage local{};
    socklen_t localLength = 0;
    // A packet for no known connection: the listener may accept it.
    std::function<void(const sockaddr*, socklen_t, const uint8_t*, std::size_t)> onUnknown;

private:
    // writer: the connection whose write the reads come between (it is not flushed here).
    bool readPackets(const NgtcpConnection* writer = nullptr);
    void handlePacket(const sockaddr* from, socklen_t fromLength, const uint8_t* data,
                      std::size_t length);

    // Datagrams taken from the socket in one call, each with room for the largest UDP payload.
    static constexpr std::size_t readBatch = 8;
    static constexpr std::size_t datagramRoom = 65536;
    std::vector<uint8_t> buffers;  // readBatch datagrams' room, made at the first read
    // The socket was found empty just before the flushes that follow a read.
    bool justDrained = false;

    std::unique_ptr<QueueSource> reader;
    bool reading = false;
    // Connections that read packets in this turn; the vector keeps its room from turn to turn.
    // Those from flushFrom on belong to the innermost reads (reads between a writer's packets).
    std::vector<std::shared_ptr<NgtcpConnection>> toFlush;
    std::size_t flushFrom = 0;
    // Weak: a connection lives as long as its owner holds it; dropping it closes it.
    std::map<ConnectionIdKey, std::weak_ptr<NgtcpConnection>> connections;
};

}  // namespace vellox::platform
