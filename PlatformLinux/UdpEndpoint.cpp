#include "PlatformLinux/UdpEndpoint.h"

#include <sys/uio.h>
#include <unistd.h>

#include <ngtcp2/ngtcp2.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "PlatformLinux/NgtcpConnection.h"
#include "PlatformLinux/NgtcpSupport.h"

namespace vellox::platform {

bool UdpEndpoint::readPackets(const NgtcpConnection* writer) {
    auto keep = shared_from_this();
    if (buffers.empty()) buffers.resize(readBatch * datagramRoom);
    // Reads between a writer's packets leave the flushes an outer turn has taken to that turn.
    const std::size_t outerFrom = flushFrom;
    flushFrom = toFlush.size();
    bool readAny = false;
    bool drained = false;
    reading = true;
    for (std::size_t count = 0; count < maxReadsPerTurn;) {
        const std::size_t want = std::min(readBatch, maxReadsPerTurn - count);
        std::array<mmsghdr, readBatch> messages{};
        std::array<iovec, readBatch> vectors{};
        std::array<sockaddr_storage, readBatch> senders{};
        for (std::size_t i = 0; i < want; ++i) {
            vectors[i] = {buffers.data() + i * datagramRoom, datagramRoom};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int got =
            ::recvmmsg(fd, messages.data(), static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            drained = got == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
            break;  // drained (or an ICMP error, which QUIC's timers cover)
        }
        readAny = true;
        count += static_cast<std::size_t>(got);
        for (int i = 0; i < got; ++i)
            handlePacket(reinterpret_cast<const sockaddr*>(&senders[i]),
                         messages[i].msg_hdr.msg_namelen, buffers.data() + i * datagramRoom,
                         messages[i].msg_len);
        // Fewer than asked: the socket was empty behind them, and no read is spent to hear it say
        // so again. What comes later wakes the queue, and so does anything left unread (an error
        // the socket reports first): the queue looks at the socket again each time it waits.
        if (static_cast<std::size_t>(got) < want) {
            drained = true;
            break;
        }
    }
    reading = false;
    // One flush per connection for all it read: its acknowledgements and whatever it has to send.
    // The socket was just found empty: the first of them does not look at it again before its
    // second packet.
    justDrained = drained;
    for (std::size_t i = flushFrom; i < toFlush.size(); ++i) {
        if (toFlush[i].get() != writer) toFlush[i]->flush();
    }
    justDrained = false;
    toFlush.resize(flushFrom);
    flushFrom = outerFrom;
    return readAny;
}

void UdpEndpoint::handlePacket(const sockaddr* from, socklen_t fromLength, const uint8_t* data,
                               std::size_t length) {
    ngtcp2_version_cid versionCid{};
    if (ngtcp2_pkt_decode_version_cid(&versionCid, data, length, cidLength) != 0) {
        return;  // not QUIC, or a version we do not speak: dropped
    }
    auto found = connections.find(ConnectionIdKey(versionCid.dcid, versionCid.dcidlen));
    auto connection = found != connections.end() ? found->second.lock() : nullptr;
    if (found != connections.end() && !connection) connections.erase(found);
    if (connection) {
        connection->onPacket(from, fromLength, data, length);
    } else if (onUnknown) {
        onUnknown(from, fromLength, data, length);
    }
}

bool UdpEndpoint::readBetweenWrites(const NgtcpConnection& writer) {
    if (reading) return false;
    if (justDrained) {
        justDrained = false;
        return false;
    }
    return readPackets(&writer);
}

bool UdpEndpoint::flushAfterReads(const std::shared_ptr<NgtcpConnection>& connection) {
    if (!reading) return false;
    const auto from = toFlush.begin() + static_cast<std::ptrdiff_t>(flushFrom);
    if (std::find(from, toFlush.end(), connection) == toFlush.end()) toFlush.push_back(connection);
    return true;
}

}  // namespace vellox::platform
