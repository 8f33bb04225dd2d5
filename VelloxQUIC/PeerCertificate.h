#pragma once

#include "Platform/QuicTransport.h"
#include "VelloxLink/PeerFingerprint.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellox::quic {

// What a link knows of the other side's TLS certificate: the fingerprint of its P-256 key and its
// subject's common name, cleaned to at most 64 UTF-8 bytes (empty without one).
struct PeerCertificate {
    link::PeerFingerprint fingerprint;
    std::string label;

    // From a handshake's certificate chain (DER, the peer's own first); nothing when the chain is
    // empty or the peer's certificate carries no P-256 key.
    static std::optional<PeerCertificate> fromTrust(const std::vector<std::vector<uint8_t>>& chain);
    // From the chain of a connection whose handshake is done; nothing as above.
    static std::optional<PeerCertificate> fromGroup(const platform::QuicConnection& connection);

    bool operator==(const PeerCertificate&) const = default;
};

// The body of a TLS verify handler: hands the peer's certificate (or nothing) to the decision and
// answers with the decision's verdict, exactly once.
void verifyPeer(const std::vector<std::vector<uint8_t>>& chain,
                const std::function<bool(const std::optional<PeerCertificate>&)>& decision,
                const platform::QuicVerifyCompletion& completion);

}  // namespace vellox::quic
