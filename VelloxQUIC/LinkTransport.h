#pragma once

#include "Platform/QuicTransport.h"
#include "VelloxLink/LinkMetrics.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small pieces both ends of the Wi-Fi link use around the QUIC transport: the two kinds of content
// the link sends, the pairing binding exported from the TLS session, the datagram flow, the rules
// for which interfaces a connection may use, and time conversions. No state beyond the two send
// contexts, made once.
namespace vellox::quic {

// Pen datagrams: dropped when not on the network within 40 ms, sent before control records.
const platform::QuicSendContext& penContext();
// Control records: never expire.
const platform::QuicSendContext& controlContext();

// The TLS exporter asked for 32 bytes with the label and no context; nothing when it gives none.
std::optional<std::vector<uint8_t>> exportKeyingMaterial(const platform::QuicConnection& connection,
                                                         std::string_view label);
// The 32 bytes that bind pairing and allow proofs to this connection; empty when the TLS session
// gives no such value.
std::vector<uint8_t> pairingBinding(const platform::QuicConnection& connection);

// The connection's datagram flow, unstarted; nothing when it cannot be had (not ready, no
// datagrams, opened already). Streams made later are still streams.
std::shared_ptr<platform::QuicDatagramFlow> openDatagramFlow(platform::QuicConnection& connection);

// Which interfaces a link's connections may use.
struct LinkInterfaceParameters {
    bool includePeerToPeer = false;
    std::optional<platform::QuicInterface> requiredInterface;
    std::optional<platform::QuicInterface::Kind> requiredInterfaceKind;

    bool operator==(const LinkInterfaceParameters&) const = default;
};

namespace WifiLinkInterfaces {

// Peer-to-peer is included when asked for or when a given interface is required (it may be a
// peer-to-peer one); a given interface is required; otherwise Wi-Fi only when Wi-Fi is required.
void apply(LinkInterfaceParameters& parameters, bool peerToPeer, bool wifiRequired,
           const std::optional<platform::QuicInterface>& interface);

}  // namespace WifiLinkInterfaces

namespace LinkClock {

// Monotonic nanoseconds, for the drivers of the link only.
uint64_t now();

}  // namespace LinkClock

// The transport's figures as a link's path sample; round trips capped at an hour.
link::TransportPathSample pathSample(const platform::QuicTransferReport& report);

// Seconds as nanoseconds, capped at an hour; 0 for zero, negative, infinite or NaN seconds.
uint64_t nanosFromSeconds(double seconds);

}  // namespace vellox::quic
