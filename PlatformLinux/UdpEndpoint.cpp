#include "PlatformLinux/UdpEndpoint.h"

#include <unistd.h>

#include <ngtcp2/ngtcp2.h>

#include <algorithm>
#include <cerrno>

#include "PlatformLinux/NgtcpConnection.h"
#include "PlatformLinux/NgtcpSupport.h"

namespace vellox::platform {

bool UdpEndpoint::readPackets(const NgtcpConnection* writer) {
    auto keep = shared_from_this();
    uint8_t buffer[65536];
    // Reads between a writer's packets leave the flushes an outer turn has taken to that turn.
    const std::size_t outerFrom = flushFrom;
    flushFrom = toFlush.size();
    bool readAny = false;
    reading = true;
    for (std::size_t count = 0; count < maxReadsPerTurn; ++count) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        ssize_t length = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length < 0) {
            if (errno == EINTR) continue;
            break;  // drained (or an ICMP error, which QUIC's timers cover)
        }
        readAny = true;
        ngtcp2_version_cid versionCid{};
        int rv = ngtcp2_pkt_decode_version_cid(&versionCid, buffer,
                                               static_cast<std::size_t>(length), cidLength);
        if (rv != 0) continue;  // not QUIC, or a version we do not speak: dropped
        auto found = connections.find(ConnectionIdKey(versionCid.dcid, versionCid.dcidlen));
        auto connection = found != connections.end() ? found->second.lock() : nullptr;
        if (found != connections.end() && !connection) connections.erase(found);
        if (connection) {
            connection->onPacket(reinterpret_cast<sockaddr*>(&from), fromLength, buffer,
                                 static_cast<std::size_t>(length));
        } else if (onUnknown) {
            onUnknown(reinterpret_cast<sockaddr*>(&from), fromLength, buffer,
                      static_cast<std::size_t>(length));
        }
    }
    reading = false;
    // One flush per connection for all it read: its acknowledgements and whatever it has to send.
    for (std::size_t i = flushFrom; i < toFlush.size(); ++i) {
        if (toFlush[i].get() != writer) toFlush[i]->flush();
    }
    toFlush.resize(flushFrom);
    flushFrom = outerFrom;
    return readAny;
}

bool UdpEndpoint::readBetweenWrites(const NgtcpConnection& writer) {
    return !reading && readPackets(&writer);
}

bool UdpEndpoint::flushAfterReads(const std::shared_ptr<NgtcpConnection>& connection) {
    if (!reading) return false;
    const auto from = toFlush.begin() + static_cast<std::ptrdiff_t>(flushFrom);
    if (std::find(from, toFlush.end(), connection) == toFlush.end()) toFlush.push_back(connection);
    return true;
}

}  // namespace vellox::platform
