#pragma once

#include "Platform/SerialQueue.h"
#include "Platform/WifiRadio.h"
#include "VelloxLink/LinkCoach.h"
#include "VelloxLink/LinkPeerID.h"
#include "VelloxLink/LinkQualitySampler.h"
#include "VelloxLink/LinkQualityTracker.h"
#include "VelloxLink/MacPeerToPeerPolicy.h"
#include "VelloxLink/PenSampleTiming.h"
#include "VelloxLink/PenStreamStats.h"
#include "VelloxLink/StallCover.h"
#include "VelloxReceiver/RouteOwner.h"
#include "VelloxReceiver/Values/ReceiverEndpoint.h"
#include "VelloxReceiver/WifiPlayout.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vellox::receiver {

class WifiRoute;

// The receiver's link-quality work: grading the controlling iPad's link every 2 s, telling a
// Wi-Fi iPad its grade with the playout applied, the Wi-Fi pen stream's report, coaching when the
// link stays poor, the cover for regular Wi-Fi pauses, whether the Mac offers peer-to-peer Wi-Fi,
// and this computer's radio reading, read at most every 10 s on the radio's own queue. A cable
// controller is graded too, as a cable, with no measures to take.
//
// Lives on the receiver queue, a part of the Wi-Fi route: it reads the route it measures (its
// server, peers, wishes and playout), restarts its listener when a peer-to-peer change fails, and
// raises its lines and events through the receiver.
class ReceiverLinkQuality {
public:
    // The receiver's services may lack the radio or its queue: the Wi-Fi link is then graded
    // without it. A radio reading that comes back after the receiver is gone is dropped.
    ReceiverLinkQuality(const RouteContext& receiver, WifiRoute& route, WifiPlayout& playout);

    // Every 0.5 s: the controller (if any) and whether the pen touches.
    void assess(const std::optional<ReceiverEndpoint>& controller, bool touching);
    // Every 0.5 s: the pen stream's report of the controlling Wi-Fi peer, if any.
    void penStreamReport(const quic::LinkPeerID* controller);
    void updatePeerToPeer();
    // Starts over for a new listener.
    void resetPeerToPeer();
    void sendReport(const link::LinkQualityReading& reading, quic::LinkPeerID peer, uint64_t now);

    // A posted Wi-Fi sample's measures.
    void recordSample(const link::PenSampleTiming& timing, uint64_t receivedAt, uint64_t now);
    // The pen moved to another path of the same iPad: the stream's figures start over.
    void penMoved() { penStream_.reset(); }
    void smoothingChanged(link::PenSmoothing shown) { delayMeter_.setSmoothing(shown); }

    const link::LinkQualityTracker& tracker() const { return tracker_; }
    const link::StallCover& stallCover() const { return stallCover_; }
    const std::optional<link::RadioReading>& radio() const { return radio_; }
    const link::MacPeerToPeerPolicy& peerToPeerPolicy() const { return peerToPeerPolicy_; }

private:
    void assessWifi(quic::LinkPeerID peer, uint64_t now);
    void updateStallCover(bool touching);
    void scheduleRadioSample(uint64_t now);

    RouteContext receiver_;
    WifiRoute& route_;
    WifiPlayout& playout_;
    link::PenStreamStats penStream_;
    link::PlayoutDelayMeter delayMeter_;
    link::LinkQualitySampler sampler_;
    link::LinkQualityTracker tracker_;
    link::LinkCoach coach_;
    std::optional<ReceiverEndpoint> controller_;
    std::optional<uint64_t> assessedAt_;
    link::StallCover stallCover_;
    std::optional<link::RadioReading> radio_;
    std::optional<uint64_t> radioReadAt_;
    link::MacPeerToPeerPolicy peerToPeerPolicy_;
};

}  // namespace vellox::receiver
