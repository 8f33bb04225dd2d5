#pragma once

#include <cstdint>
#include <span>

// Which payloads belong on which lane of the Wi-Fi link: pen packets travel as unreliable
// datagrams; command frames and the iPad's link messages on the reliable control stream.
namespace vellox::probe::QuicLanePolicy {

// True exactly when the bytes decode as a valid pen packet. The receiver accepts nothing else on
// the datagram flow.
bool isPenDatagram(std::span<const uint8_t> bytes);

// True for a command frame or one of the link messages an iPad sends on the control stream (peer
// info, mapping config, app-key edit, app-picker request, typed text, front-app watch, away watch,
// scroll gesture), judged by the magic alone. False for everything else, pen packets included.
// The sender's half of the rule: the iPad app uses it.
bool isControlMessage(std::span<const uint8_t> bytes);

}  // namespace vellox::probe::QuicLanePolicy
