/*
 * Reduces a peer's certificate chain to a key fingerprint and a label, and puts the result before
 * a trust decision. Only the first certificate in the chain is read.
 */
#include "VelloxQUIC/PeerCertificate.h"

#include "VelloxQUIC/LinkIdentity.h"

namespace vellox::quic {

std::optional<PeerCertificate>
PeerCertificate::fromTrust(const std::vector<std::vector<uint8_t>>& chain) {
    if (chain.empty()) return std::nullopt;
    const auto& own = chain.front();
    try {
        return PeerCertificate{LinkFingerprint::ofCertificate(own),
                               LinkFingerprint::subjectLabel(own)};
    } catch (const LinkIdentityError&) {
        // A certificate the fingerprint code refuses gives the same answer as an empty chain.
        return std::nullopt;
    }
}

std::optional<PeerCertificate>
PeerCertificate::fromGroup(const platform::QuicConnection& connection) {
    return fromTrust(connection.peerCertificateChain());
}

void verifyPeer(const std::vector<std::vector<uint8_t>>& chain,
                const std::function<bool(const std::optional<PeerCertificate>&)>& decision,
                const platform::QuicVerifyCompletion& completion) {
    // The decision is also asked when there is no usable certificate, so it must handle nullopt;
    // it has returned before the completion is called.
    completion(decision(PeerCertificate::fromTrust(chain)));
}

}  // namespace vellox::quic
