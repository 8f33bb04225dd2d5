/*
 * Grades the controlling iPad's link and acts on the grade with diagnostics, coaching, a report to
 * a Wi-Fi iPad and extra smoothing against regular pauses. recordSample feeds the meters as
 * samples come; assess, meant to be called repeatedly, applies the cover worked out earlier and
 * regrades when the interval has passed, through assessWifi for Wi-Fi. A Wi-Fi grading uses the
 * latest radio reading and may ask for a new one, which comes back to the receiver queue for a
 * later grading. penStreamReport and updatePeerToPeer are called separately.
 */
#include "VelloxReceiver/ReceiverLinkQuality.h"

#include "VelloxLink/LinkProtocol.h"
#include "VelloxLink/LinkQualityReport.h"
#include "VelloxReceiver/WifiRoute.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

namespace vellox::receiver {

namespace {

constexpr uint64_t radioInterval = 10'000'000'000;
constexpr uint64_t maxCover = 60'000'000;

// Nothing when there is no sample, or when neither band nor signal strength is known; one of the
// two is enough for a reading.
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

ReceiverLinkQuality::ReceiverLinkQuality(const RouteContext& receiver, WifiRoute& route,
                                         WifiPlayout& playout)
    : receiver_(receiver), route_(route), playout_(playout) {}

void ReceiverLinkQuality::assess(const std::optional<ReceiverEndpoint>& controller, bool touching) {
    const uint64_t now = receiver_.queue.now();
    // With no controller before or now there is nothing to grade, but the cover is still brought
    // up to date, so a change left waiting for the lift can go through.
    if (!controller && !controller_) {
        updateStallCover(touching);
        return;
    }
    if (controller != controller_) {
        // Figures of one iPad never mix with another's.
        controller_ = controller;
        sampler_.reset();
        receiver_.arrivals.reset();
        tracker_.reset();
        assessedAt_.reset();
        stallCover_.reset();
        if (!controller) {
            updateStallCover(touching);
            return;
        }
        coach_.newSession();
    }
    updateStallCover(touching);
    // What a stall of this computer held up is graded once it has been read and counted as the
    // stall's: until then the link's late samples may be the stall's, not the network's.
    const bool stallRead = !controller->wifiPeer() || !route_.readingStall(now);
    // Grading is due the first time, once the interval has passed, or when the last time lies
    // ahead of now, where the unsigned subtraction would wrap. A stall still being read leaves
    // assessedAt_ alone, so grading follows on the first call after it.
    if (stallRead && (!assessedAt_ || *assessedAt_ > now ||
                      now - *assessedAt_ >= link::LinkQuality::gradingIntervalNanos)) {
        assessedAt_ = now;
        const std::optional<link::LinkQualityReading> before = tracker_.reading;
        if (controller->isUsb()) {
            link::LinkQualityInput input;
            input.route = link::LinkQualityRoute::usb;
            (void)tracker_.update(input);
        } else {
            assessWifi(*controller->wifiPeer(), now);
        }
        const auto& after = tracker_.reading;
        if (after && (!before || before->grade != after->grade || before->route != after->route)) {
            receiver_.owner.diagnostic(ReceiverDiagnostic::linkQuality(*after));
        }
    }
    // Runs on each call with a controller, not just when graded, because touching and now change
    // in between.
    if (auto coaching = coach_.evaluate(tracker_.reading, touching, now)) {
        receiver_.owner.diagnostic(ReceiverDiagnostic::coaching(*coaching));
        receiver_.owner.emit(ReceiverEvent{ReceiverEvent::Coaching{*coaching}});
    }
}

void ReceiverLinkQuality::assessWifi(quic::LinkPeerID peer, uint64_t now) {
    LinkServer* server = route_.server();
    if (!server) return;
    const std::optional<link::LinkMetrics> metrics = server->metrics(peer);
    // Stays empty without metrics; the route, radio and peer-to-peer choice still go into the
    // grading.
    std::optional<link::PenWindow> window;
    // What a stall of this computer held up is missed here, not on the network: the window
    // leaves it out.
    if (metrics) window = sampler_.penWindow(now, route_.networkCounters(peer, metrics->datagrams));
    link::LinkQualityInput input;
    input.route = server->wifiPath(peer) == link::WifiPathChooser::Path::peerToPeer
                      ? link::LinkQualityRoute::direct
                      : link::LinkQualityRoute::wifi;
    input.pen = window;
    if (metrics) input.rttNanos = metrics->rtt.smoothed;
    input.radio = radio_;
    input.peerToPeerChosen = route_.wantsPeerToPeer(peer);
    // Takes effect at the next assess, which applies the cover before it grades.
    stallCover_.update(window);
    if (auto reading = tracker_.update(input)) sendReport(*reading, peer, now);
    scheduleRadioSample(now);
}

void ReceiverLinkQuality::sendReport(const link::LinkQualityReading& reading, quic::LinkPeerID peer,
                                     uint64_t now) {
    LinkServer* server = route_.server();
    if (!server) return;
    const std::optional<uint8_t> version = server->negotiatedVersion(peer);
    // This check must also turn away a peer with no version, as version is dereferenced below.
    if (!link::LinkQualityReport::isSupported(version)) return;
    link::LinkQualityReport report{reading, std::nullopt};
    if (*version >= link::LinkProtocol::linkPreferencesVersion) {
        // Says lowest delay and no added time unless playout is on with another smoothing; peers
        // below linkPreferencesVersion get the reading alone.
        link::LinkQualityReport::Playout playout{link::PenSmoothing::lowestDelay, 0};
        if (route_.playoutOn() && playout_.smoothing() != link::PenSmoothing::lowestDelay) {
            playout.smoothing = playout_.smoothing();
            playout.addedMs = delayMeter_.reading(now);
        }
        report.playout = playout;
    }
    if (auto bytes = link::LinkQualityReport::encode(report)) {
        (void)server->sendCommand(*bytes, peer);
    }
}

// Moves the playout to the cover stallCover_ now asks for, at most maxCover: 75 ms asked for
// becomes 60 ms.
void ReceiverLinkQuality::updateStallCover(bool touching) {
    // While the pen draws, the cover in force stays; a new one waits for the lift.
    const uint64_t target = std::min(stallCover_.apply(touching), maxCover);
    if (target == playout_.cover()) return;
    playout_.setCover(target);
    if (target != 0) {
        // Adding 500'000 rounds to the nearest millisecond: 42'600'000 is logged as 43 ms.
        receiver_.owner.log(
            ReceiverLogLevel::info,
            "Wi-Fi Automatic smoothing: covering the iPad's regular Wi-Fi pauses, target " +
                std::to_string((target + 500'000) / 1'000'000) + " ms.");
    } else {
        receiver_.owner.log(ReceiverLogLevel::info,
                            "Wi-Fi Automatic smoothing: regular Wi-Fi pauses gone, cover off.");
    }
    playout_.deliverDue();
}

void ReceiverLinkQuality::recordSample(const link::PenSampleTiming& timing, uint64_t receivedAt,
                                       uint64_t now) {
    penStream_.record(timing.sentAt, timing.excessNanos, receivedAt, now);
    sampler_.record(timing.sentAt, timing.excessNanos, receivedAt);
    // Time between receipt and handling on this computer: received at 5'000'000 and handled at
    // 17'000'000 gives 12'000'000. A receipt time ahead of now counts as zero instead of wrapping.
    delayMeter_.record(now > receivedAt ? now - receivedAt : 0, now);
}

void ReceiverLinkQuality::penStreamReport(const quic::LinkPeerID* peer) {
    LinkServer* server = route_.server();
    const std::optional<link::LinkMetrics> metrics =
        peer && server ? server->metrics(*peer) : std::nullopt;
    // With no peer, server or metrics the collected figures are dropped, so they do not run into a
    // later report.
    if (!metrics) {
        penStream_.reset();
        return;
    }
    const uint64_t now = receiver_.queue.now();
    const bool playoutOn = route_.playoutOn();
    const uint64_t target = playoutOn ? playout_.targetDelay(now) : 0;
    auto report = penStream_.report(now, metrics->datagrams, playoutOn, target);
    if (!report) return;
    report->path = server->wifiPath(*peer);
    report->smoothing = playoutOn ? playout_.smoothing() : link::PenSmoothing::lowestDelay;
    receiver_.owner.diagnostic(
        ReceiverDiagnostic::penStream(link::PenStreamStats::reportLine(*report)));
}

void ReceiverLinkQuality::resetPeerToPeer() {
    peerToPeerPolicy_ = link::MacPeerToPeerPolicy{};
    peerToPeerPolicy_.offersPeerToPeer = true;
}

void ReceiverLinkQuality::updatePeerToPeer() {
    LinkServer* server = route_.server();
    if (!server) return;
    std::vector<link::MacPeerToPeerPolicy::Session> sessions;
    for (quic::LinkPeerID peer : server->establishedPeers()) {
        // Established peers the route has not admitted have no say in the policy.
        if (!route_.admitted(peer)) continue;
        sessions.push_back({server->wifiPath(peer), route_.wantsPeerToPeer(peer)});
    }
    const std::optional<bool> change = peerToPeerPolicy_.update(sessions, receiver_.queue.now());
    if (!change) return;
    // Changing this may throw. The failure is handed to the route as a listener failure, and the
    // change is then not reported.
    try {
        server->setPeerToPeer(*change);
    } catch (const std::exception& error) {
        route_.listenerFailed("cannot listen: " + std::string(error.what()));
        return;
    }
    receiver_.owner.diagnostic(ReceiverDiagnostic::peerToPeer(*change));
}

void ReceiverLinkQuality::scheduleRadioSample(uint64_t now) {
    if (radioReadAt_ && *radioReadAt_ <= now && now - *radioReadAt_ < radioInterval) return;
    // Set before the read is posted, so a slow read does not lead to another on each grading in
    // the meantime.
    radioReadAt_ = now;
    const auto& radio = receiver_.services.wifiRadio;
    const auto& radioQueue = receiver_.services.radioQueue;
    if (!radio || !radioQueue) return;
    // The read asks the kernel and may take a moment: it runs on the radio's queue, and only its
    // answer comes back to the receiver's.
    std::weak_ptr<bool> life = receiver_.life;
    // The radio's queue uses this pointer and its own copy of radio, not the object's members, as
    // the object may be gone by then. The receiver's queue itself must outlive the read.
    platform::SerialQueue* home = &receiver_.queue;
    radioQueue->post([this, life, home, radio] {
        const std::optional<platform::WifiRadioSample> sample = radio->read();
        home->post([this, life, home, sample] {
            // Members may be touched only after this check; an answer that comes too late is
            // dropped.
            auto alive = life.lock();
            if (!alive || !*alive) return;
            if (!home->isCurrent()) {
                std::fprintf(stderr, "ReceiverLinkQuality: radio reading off the receiver queue\n");
                std::abort();
            }
            // A read without a usable answer clears the earlier reading, so an old one is not
            // graded as current.
            radio_ = readingOf(sample);
        });
    });
}

}  // namespace vellox::receiver
