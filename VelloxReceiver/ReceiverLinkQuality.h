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
#include "VelloxReceiver/Values/PenArrivalLog.h"
#include "VelloxReceiver/Values/ReceiverEndpoint.h"
#include "VelloxReceiver/Values/ReceiverEvent.h"
#include "VelloxReceiver/WifiPlayout.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vellox::receiver {

class LinkServer;

// The receiver's link-quality work: grading the controlling iPad's link every 2 s, telling a
// Wi-Fi iPad its grade with the playout applied, the Wi-Fi pen stream's report, coaching when the
// link stays poor, the cover for regular Wi-Fi pauses, whether the Mac offers peer-to-peer Wi-Fi,
// and this computer's radio reading, read at most every 10 s on the radio's own queue.
//
// Lives on the receiver queue; reads the receiver's link state and tells it what follows through
// its Host, synchronously.
class ReceiverLinkQuality {
public:
    // What the work reads from and tells its receiver.
    class Host {
    public:
        virtual ~Host() = default;
        // The Wi-Fi link server while there is one.
        virtual LinkServer* linkServer() = 0;
        virtual bool playoutOn() const = 0;
        virtual bool admitted(quic::LinkPeerID peer) const = 0;
        virtual bool wantsPeerToPeer(quic::LinkPeerID peer) const = 0;
        virtual void log(ReceiverLogLevel level, std::string text) = 0;
        virtual void diagnostic(ReceiverDiagnostic line) = 0;
        virtual void emit(const ReceiverEvent& event) = 0;
        // The listener could not follow a peer-to-peer change.
        virtual void listenerFailed(const std::string& text) = 0;
    };

    // The radio and its queue may be empty: the Wi-Fi link is then graded without it. `life`
    // is the receiver's: a radio reading that comes back after it is gone is dropped.
    ReceiverLinkQuality(platform::SerialQueue& queue, Host& host, WifiPlayout& playout,
                        std::shared_ptr<PenArrivalLog> arrivals,
                        std::shared_ptr<platform::WifiRadio> radio,
                        std::shared_ptr<platform::SerialQueue> radioQueue,
                        std::weak_ptr<bool> life);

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

    platform::SerialQueue& queue_;
    Host& host_;
    WifiPlayout& playout_;
    std::shared_ptr<PenArrivalLog> arrivals_;
    std::shared_ptr<platform::WifiRadio> wifiRadio_;
    std::shared_ptr<platform::SerialQueue> radioQueue_;
    std::weak_ptr<bool> life_;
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
