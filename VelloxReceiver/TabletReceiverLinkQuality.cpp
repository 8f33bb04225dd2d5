// Grading the controlling iPad's link every 2 s, telling a Wi-Fi iPad its grade with the playout
// applied, the Wi-Fi pen stream's report, coaching when the link stays poor, the cover for regular
// Wi-Fi pauses, whether the Mac offers peer-to-peer Wi-Fi, and this computer's radio reading.

#include "VelloxReceiver/TabletReceiverLinkState.h"

#include "VelloxLink/LinkQualityReport.h"

namespace vellox::receiver {

namespace {

constexpr uint64_t gradingInterval = 2'000'000'000;
constexpr uint64_t radioInterval = 10'000'000'000;
constexpr uint64_t maxCover = 60'000'000;

std::optional<link::RadioReading>
readingOf(const std::optional<platform::WifiRadioSample>& sample) {
    if (!sample) return std::nullopt;
    link::RadioBand band = link::RadioBand::unknown;
    switch (sample->band) {
    case platform::WifiBand::unknown: band = link::RadioBand::unknown; break;
    case platform::WifiBand::ghz2_4: band = link::RadioBand::ghz2_4; break;
    case platform::WifiBand::ghz5: band = link::RadioBand::ghz5; break;
    case platform::WifiBand::ghz6: band = link::RadioBand::ghz6; break;
    }
    link::RadioReading reading(band, sample->rssiDBm);
    if (reading.band == link::RadioBand::unknown && !reading.rssiDBm) return std::nullopt;
    return reading;
}

}  // namespace

void TabletReceiver::assessLinkQuality() {
    const uint64_t now = queue_.now();
    const std::optional<ReceiverEndpoint> controller = core_->arbiter().active();
    const bool touching = core_->pen().translator.phase == probe::PenPhase::contact;
    if (!controller && !qualityController_) {
        updateStallCover(touching);
        return;
    }
    if (controller != qualityController_) {
        // Figures of one iPad never mix with another's.
        qualityController_ = controller;
        qualitySampler_.reset();
        penArrivals_->reset();
        qualityTracker_.reset();
        qualityAssessedAt_.reset();
        stallCover_.reset();
        if (!controller) {
            updateStallCover(touching);
            return;
        }
        coach_.newSession();
    }
    updateStallCover(touching);
    if (!qualityAssessedAt_ || *qualityAssessedAt_ > now ||
        now - *qualityAssessedAt_ >= gradingInterval) {
        qualityAssessedAt_ = now;
        const std::optional<link::LinkQualityReading> before = qualityTracker_.reading;
        if (controller->isUsb()) {
            link::LinkQualityInput input;
            input.route = link::LinkQualityRoute::usb;
            (void)qualityTracker_.update(input);
        } else {
            assessWifiQuality(*controller->wifiPeer(), now);
        }
        const auto& after = qualityTracker_.reading;
        if (after && (!before || before->grade != after->grade || before->route != after->route)) {
            diagnostic(ReceiverDiagnostic::linkQuality(*after));
        }
    }
    if (auto coaching = coach_.evaluate(qualityTracker_.reading, touching, now)) {
        diagnostic(ReceiverDiagnostic::coaching(*coaching));
        emit(ReceiverEvent{ReceiverEvent::Coaching{*coaching}});
    }
}

void TabletReceiver::assessWifiQuality(quic::LinkPeerID peer, uint64_t now) {
    if (!server_) return;
    const std::optional<link::LinkMetrics> metrics = server_->metrics(peer);
    std::optional<link::PenWindow> window;
    if (metrics) window = qualitySampler_.penWindow(now, metrics->datagrams);
    link::LinkQualityInput input;
    input.route = server_->wifiPath(peer) == link::WifiPathChooser::Path::peerToPeer
                      ? link::LinkQualityRoute::direct
                      : link::LinkQualityRoute::wifi;
    input.pen = window;
    if (metrics) input.rttNanos = metrics->rtt.smoothed;
    input.radio = radio_;
    input.peerToPeerChosen = peerPreferences_.wantsPeerToPeer(peer);
    stallCover_.update(window);
    if (auto reading = qualityTracker_.update(input)) sendQualityReport(*reading, peer, now);
    scheduleRadioSample(now);
}

void TabletReceiver::sendQualityReport(const link::LinkQualityReading& reading,
                                       quic::LinkPeerID peer, uint64_t now) {
    if (!server_) return;
    const std::optional<uint8_t> version = server_->negotiatedVersion(peer);
    if (!link::LinkQualityReport::isSupported(version)) return;
    link::LinkQualityReport report{reading, std::nullopt};
    if (*version >= link::LinkProtocol::linkPreferencesVersion) {
        link::LinkQualityReport::Playout playout{link::PenSmoothing::lowestDelay, 0};
        if (configuration_.wifiPlayout && playout_.smoothing() != link::PenSmoothing::lowestDelay) {
            playout.smoothing = playout_.smoothing();
            playout.addedMs = delayMeter_.reading(now);
        }
        report.playout = playout;
    }
    if (auto bytes = link::LinkQualityReport::encode(report)) {
        (void)server_->sendCommand(*bytes, peer);
    }
}

void TabletReceiver::updateStallCover(bool touching) {
    // While the pen draws, the cover in force stays; a new one waits for the lift.
    const uint64_t target = std::min(stallCover_.apply(touching), maxCover);
    if (target == playout_.cover()) return;
    playout_.setCover(target);
    if (target != 0) {
        log(ReceiverLogLevel::info,
            "Wi-Fi Automatic smoothing: covering the iPad's regular Wi-Fi pauses, target " +
                std::to_string((target + 500'000) / 1'000'000) + " ms.");
    } else {
        log(ReceiverLogLevel::info,
            "Wi-Fi Automatic smoothing: regular Wi-Fi pauses gone, cover off.");
    }
    playout_.deliverDue();
}

void TabletReceiver::penStreamReport() {
    const auto& active = core_->arbiter().active();
    const quic::LinkPeerID* peer = active ? active->wifiPeer() : nullptr;
    const std::optional<link::LinkMetrics> metrics =
        peer && server_ ? server_->metrics(*peer) : std::nullopt;
    if (!metrics) {
        penStream_.reset();
        return;
    }
    const uint64_t now = queue_.now();
    const uint64_t target = configuration_.wifiPlayout ? playout_.targetDelay(now) : 0;
    auto report = penStream_.report(now, metrics->datagrams, configuration_.wifiPlayout, target);
    if (!report) return;
    report->path = server_->wifiPath(*peer);
    report->smoothing =
        configuration_.wifiPlayout ? playout_.smoothing() : link::PenSmoothing::lowestDelay;
    diagnostic(ReceiverDiagnostic::penStream(link::PenStreamStats::reportLine(*report)));
}

void TabletReceiver::updatePeerToPeer() {
    if (!server_) return;
    std::vector<link::MacPeerToPeerPolicy::Session> sessions;
    for (quic::LinkPeerID peer : server_->establishedPeers()) {
        if (!wifiPeers_.contains(peer)) continue;
        sessions.push_back({server_->wifiPath(peer), peerPreferences_.wantsPeerToPeer(peer)});
    }
    const std::optional<bool> change = peerToPeerPolicy_.update(sessions, queue_.now());
    if (!change) return;
    try {
        server_->setPeerToPeer(*change);
    } catch (const std::exception& error) {
        retryListener("cannot listen: " + std::string(error.what()));
        return;
    }
    diagnostic(ReceiverDiagnostic::peerToPeer(*change));
}

void TabletReceiver::scheduleRadioSample(uint64_t now) {
    if (radioReadAt_ && *radioReadAt_ <= now && now - *radioReadAt_ < radioInterval) return;
    radioReadAt_ = now;
    if (!services_.wifiRadio || !services_.radioQueue) return;
    // The read asks the kernel and may take a moment: it runs on the radio's queue, and only its
    // answer comes back to the receiver's.
    std::weak_ptr<bool> life = life_;
    platform::SerialQueue* home = &queue_;
    services_.radioQueue->post([this, life, home, radio = services_.wifiRadio] {
        const std::optional<platform::WifiRadioSample> sample = radio->read();
        home->post([this, life, sample] {
            auto alive = life.lock();
            if (!alive || !*alive) return;
            requireOnQueue("radioReadingCallback");
            radio_ = readingOf(sample);
        });
    });
}

}  // namespace vellox::receiver
