// The link-quality work of the Wi-Fi route, read through the route it measures: the in-memory
// link server, a recording owner and virtual time.

#include "VelloxReceiver/ReceiverLinkQuality.h"

#include "VelloxLink/LinkQualityReport.h"
#include "VelloxReceiver/WifiRoute.h"
#include "VelloxReceiver/tests/RouteRig.h"

using namespace vellox;
using namespace vellox::receiver;
using namespace vellox::receiver::testing;

namespace {

class ReceiverLinkQualityTest : public RouteRig {
protected:
    ReceiverLinkQualityTest() {
        route = std::make_unique<WifiRoute>(context());
        on([&] { route->start(); });
        on([&] { server().report(platform::QuicState::ready); });
    }
    ~ReceiverLinkQualityTest() override {
        on([&] { route->stop(); });
        queue.runReady();
    }

    MemoryLinkServer& server() { return *servers.back(); }
    quic::LinkPeerID connect(uint8_t seed, std::optional<uint8_t> version) {
        (void)credentials.trust->pinWired(fingerprint(seed), "Pad", false);
        MemoryLinkServer::Peer peer({fingerprint(seed), "Pad"});
        peer.version = version;
        peer.metrics.rtt.smoothed = 4 * ms;
        std::optional<quic::LinkPeerID> id;
        on([&] { id = server().connect(peer); });
        EXPECT_TRUE(id);
        return id.value_or(quic::LinkPeerID{0});
    }
    void assess(const std::optional<ReceiverEndpoint>& controller) {
        on([&] { route->quality().assess(controller, false); });
    }
    std::vector<link::LinkQualityReport> reports(quic::LinkPeerID peer) {
        std::vector<link::LinkQualityReport> out;
        for (const auto& command : server().peers.at(peer).commands) {
            if (auto report = link::LinkQualityReport::decode(command)) out.push_back(*report);
        }
        return out;
    }

    std::unique_ptr<WifiRoute> route;
};

// A controlling iPad hears its grade when its link version knows the report; from version 6 on
// with the playout applied to it.
TEST_F(ReceiverLinkQualityTest, ReportsTheGradeWithThePlayoutAnIPadCanRead) {
    struct Case {
        const char* name;
        std::optional<uint8_t> version;
        bool playoutOn;
        bool reported;
        std::optional<link::PenSmoothing> playout;  // none: the report carries no playout
    };
    const Case cases[] = {
        {"no version", std::nullopt, true, false, std::nullopt},
        {"version 4", 4, true, false, std::nullopt},
        {"version 5: the reading alone", 5, true, true, std::nullopt},
        {"version 6 with playout", 6, true, true, link::PenSmoothing::automatic},
        {"version 7 without playout", 7, false, true, link::PenSmoothing::lowestDelay},
    };
    uint8_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configuration.wifiPlayout = c.playoutOn;
        const quic::LinkPeerID peer = connect(seed++, c.version);
        assess(ReceiverEndpoint::wifi(peer));
        ASSERT_TRUE(route->quality().tracker().reading);
        const auto told = reports(peer);
        ASSERT_EQ(told.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(told[0].reading, *route->quality().tracker().reading);
            EXPECT_EQ(told[0].playout.has_value(), c.playout.has_value());
            if (told[0].playout && c.playout) {
                EXPECT_EQ(told[0].playout->smoothing, *c.playout);
            }
        }
        on([&] {
            server().drop(peer, link::LinkCloseReason{link::LinkCloseReason::ControlTimeout{}});
        });
    }
}

// Figures of one iPad never mix with another's: a new controller starts the arrival log, the
// grade and its cadence over, and a cable is graded as a cable; with no controller left nothing
// is graded.
TEST_F(ReceiverLinkQualityTest, ANewControllerStartsTheFiguresOver) {
    const quic::LinkPeerID peer = connect(1, 7);
    const ReceiverEndpoint wifi = ReceiverEndpoint::wifi(peer);
    const ReceiverEndpoint cable = ReceiverEndpoint::usb({3, 1});
    struct Step {
        const char* name;
        std::optional<ReceiverEndpoint> controller;
        uint64_t after;  // ms since the step before
        std::optional<link::LinkQualityRoute> graded;
        std::size_t reports;  // to the Wi-Fi iPad so far
    };
    const Step steps[] = {
        {"the Wi-Fi iPad controls", wifi, 0, link::LinkQualityRoute::wifi, 1},
        {"1.9 s later: not graded again", wifi, 1900, link::LinkQualityRoute::wifi, 1},
        {"2 s after the first: graded again", wifi, 100, link::LinkQualityRoute::wifi, 2},
        {"a cable takes over", cable, 100, link::LinkQualityRoute::usb, 2},
        {"nobody controls", std::nullopt, 100, std::nullopt, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        advance(step.after * ms);
        arrivals.record(queue.now());
        const bool newController = route->quality().tracker().reading &&
                                   step.graded != route->quality().tracker().reading->route;
        assess(step.controller);
        const auto& reading = route->quality().tracker().reading;
        EXPECT_EQ(reading ? std::optional(reading->route) : std::nullopt, step.graded);
        EXPECT_EQ(reports(peer).size(), step.reports);
        if (newController) {
            EXPECT_FALSE(arrivals.lastArrival()) << "the arrival log starts over";
        }
    }
}

}  // namespace
