/*
 * Writes a peer ID to a stream exactly as text() returns it.
 */
#include "VelloxLink/LinkPeerID.h"

#include <ostream>

namespace vellox::quic {

std::ostream& operator<<(std::ostream& out, const LinkPeerID& id) {
    return out << id.text();
}

}  // namespace vellox::quic
