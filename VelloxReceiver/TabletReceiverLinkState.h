#pragma once

// What the receiver's own files share beyond its public header: the link state kept behind it,
// and the headers of the link services it drives.

#include "VelloxQUIC/CableLinks.h"
#include "VelloxQUIC/LinkIdentity.h"
#include "VelloxQUIC/NetworkPathMonitor.h"
#include "VelloxQUIC/PeerCertificate.h"
#include "VelloxQUIC/TrustAuthority.h"
#include "VelloxReceiver/LinkServer.h"
#include "VelloxReceiver/TabletReceiver.h"
#include "VelloxUSB/UsbLinkService.h"

#include <map>
#include <optional>
#include <string>

namespace vellox::receiver {

// Lives on the receiver queue, like the receiver.
struct TabletReceiver::LinkState {
    Cables cables;
    CableStep cableStep;
    std::optional<quic::LinkIdentity> identity;
    // The admitted Wi-Fi peers and who they proved to be.
    std::map<quic::LinkPeerID, quic::PeerCertificate> wifiPeers;
};

// The receiver as its link-quality work's host; see TabletReceiverLinkQuality.cpp.
class TabletReceiver::QualityHost final : public ReceiverLinkQuality::Host {
public:
    explicit QualityHost(TabletReceiver& receiver) : receiver_(receiver) {}

    LinkServer* linkServer() override;
    bool playoutOn() const override;
    bool admitted(quic::LinkPeerID peer) const override;
    bool wantsPeerToPeer(quic::LinkPeerID peer) const override;
    void log(ReceiverLogLevel level, std::string text) override;
    void diagnostic(ReceiverDiagnostic line) override;
    void emit(const ReceiverEvent& event) override;
    void listenerFailed(const std::string& text) override;

private:
    TabletReceiver& receiver_;
};

}  // namespace vellox::receiver
