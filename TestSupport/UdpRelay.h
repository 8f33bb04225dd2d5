#pragma once

#include "Platform/SerialQueue.h"

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellox::ipadsim {

// A UDP relay between one local peer and a far address: the peer sends to the relay's loopback
// port, the relay forwards to the far end from a socket of its own and back. Once cut it drops
// every packet both ways, so to the far end the peer is simply gone, without a word (an iPad that
// lost its radio). Lives on its queue.
class UdpRelay {
public:
    // Nothing when the host is not a numeric IPv4 or IPv6 address or a socket cannot be made.
    static std::unique_ptr<UdpRelay> make(platform::SerialQueue& queue, const std::string& host,
                                          uint16_t port);
    ~UdpRelay();

    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    // The loopback address and port the peer dials.
    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }
    void cut() { isCut_ = true; }
    bool isCut() const { return isCut_; }
    // A network hold-up: from now on packets both ways wait in the relay, until release() sends
    // them on at once, in the order they came.
    void hold() { held_ = true; }
    void release();

private:
    UdpRelay(platform::SerialQueue& queue, int front, int back, std::string host, uint16_t port);

    void fromPeer();
    void fromFar();

    int front;
    int back;
    std::string host_;
    uint16_t port_;
    std::unique_ptr<platform::QueueSource> frontSource;
    std::unique_ptr<platform::QueueSource> backSource;
    std::optional<sockaddr_storage> peer;
    socklen_t peerLength = 0;
    bool isCut_ = false;
    bool held_ = false;
    // Packets waiting while held: towards the far end (true) or the peer, and their bytes.
    std::vector<std::pair<bool, std::vector<uint8_t>>> waiting;
    std::array<uint8_t, 65'536> buffer{};
};

}  // namespace vellox::ipadsim
