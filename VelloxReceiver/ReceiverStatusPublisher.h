#pragma once

#include "VelloxLink/LinkPeerID.h"
#include "VelloxLink/PeerFingerprint.h"
#include "VelloxLink/TrustBook.h"
#include "VelloxReceiver/PenDelayMemory.h"
#include "VelloxReceiver/Values/ReceiverEvent.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellox::quic {
class TrustAuthority;
}  // namespace vellox::quic

namespace vellox::receiver {

class LinkServer;

// Publishes the receiver's status record: rebuilds it from the live state into kept storage and
// tells the app only when it changed (and always while stopped). The storage, the event that
// carries the record and the texts of this computer's fingerprint and of the trust book last shown
// are kept between publishes, so that the status published per pen packet allocates nothing.
//
// The live record is the owner's: its handlers change it directly (a route's state, say), and
// what counts is whether the rebuilt record differs from the one last published. Lives on the
// receiver queue.
class ReceiverStatusPublisher {
public:
    // Sets every recomputed field of the status in `next`.
    using Rebuild = std::function<void(ReceiverStatus& next, uint64_t now)>;
    using Emit = std::function<void(const ReceiverEvent&)>;

    ReceiverStatusPublisher(ReceiverStatus& live, Rebuild rebuild, Emit emit);

    void publish(uint64_t now, bool running);

    // The parts of a rebuild whose texts are kept: the Wi-Fi pen's measures of the controlling
    // peer (its delay figures stay shown, marked earlier, while the current window has none),
    // this computer's fingerprint, and what the trust authority shows (the pairing offer, the Wi-Fi
    // allow question, the trusted iPads).
    void showWifiPen(ReceiverStatus& next, const LinkServer* server,
                     const quic::LinkPeerID* controller);
    void showIdentity(ReceiverStatus& next, const link::PeerFingerprint* fingerprint);
    void showTrust(ReceiverStatus& next, quic::TrustAuthority* trust, uint64_t now);
    // Whether the trust book changed since this was last asked, as the rebuilds saw it.
    bool takeBookChanged() { return std::exchange(bookChanged_, false); }

private:
    struct ShownIdentity {
        link::PeerFingerprint fingerprint;
        std::string shortText;
        std::string hex;
    };

    ReceiverStatus& live_;
    Rebuild rebuild_;
    Emit emit_;
    ReceiverStatus next_ = ReceiverStatus::blank();
    ReceiverEvent event_{ReceiverEvent::Status{ReceiverStatus::blank()}};
    bool publishing_ = false;
    PenDelayMemory<quic::LinkPeerID> penDelayMemory_;
    std::optional<ShownIdentity> shownIdentity_;
    std::optional<link::TrustBook> shownBook_;
    bool bookChanged_ = false;
    std::vector<TrustedDevice> shownIPads_;
};

}  // namespace vellox::receiver
