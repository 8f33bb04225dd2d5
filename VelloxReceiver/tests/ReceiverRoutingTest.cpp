// What the receiver routes besides the pen: Display-mode requests and replies on both routes,
// the app list and icons it sends, scroll momentum, and the status it keeps publishing per packet.
// Cable iPads are simulated behind the usbmuxd double; Wi-Fi iPads live in the in-memory link
// server.

#include "VelloxReceiver/tests/ReceiverRig.h"

#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/DisplaySourcesPage.h"
#include "LinkFraming/AppCatalog.h"
#include "LinkFraming/AppIconChunk.h"
#include "LinkFraming/AppIconReassembler.h"
#include "LinkFraming/CatalogChunk.h"
#include "LinkFraming/FrontApp.h"
#include "LinkFraming/SpikePacket.h"
#include "LinkFraming/tests/PngFixture.h"

using namespace vellox;
using namespace vellox::receiver;
using namespace vellox::receiver::testing;
using Kind = framing::SpikePacket::Kind;

namespace {

// Drives the receiver through simulated iPads and reads back what it did. Cable iPads come in
// through the usbmuxd double, and Wi-Fi peers are put into the in-memory link server and speak
// through its delegate. Receiver calls run on the rig's manual queue, and time passes only when a
// test advances it. Results are read from the recorded events, the sink and each peer's stored
// records, which pile up over a test, so many checks compare against a count taken earlier. The
// receiver must be started before an iPad is made, because pinning trust needs it.
class ReceiverRouting : public ReceiverRig {
protected:
    // Runs f on the queue and carries its value back. The optional lets f return a type without a
    // default constructor, and reading it relies on the queue having run the task before `on`
    // returns. f must return a value; use `on` for void work.
    template <typename F> auto on_(F&& f) {
        std::optional<decltype(f())> result;
        on([&] { result.emplace(f()); });
        return *result;
    }
    std::size_t count(probe::ProbeAction action) const {
        // Each call to `actions` builds a new vector, so one copy is kept: begin and end must come
        // from the same one.
        const auto all = actions();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), action));
    }
    // Sends from the queue, checks that the send was accepted, then runs everything now ready, so
    // a caller can look at the receiver's events on the next line without advancing time.
    void send(const std::function<bool()>& what) {
        bool sent = false;
        on([&] { sent = what(); });
        EXPECT_TRUE(sent);
        queue.runReady();
    }

    // A cable iPad, trusted both ways and established.
    std::unique_ptr<ipadsim::SimulatedIPad> cableIPad(int64_t deviceID = 1) {
        auto iPad = std::make_unique<ipadsim::SimulatedIPad>(
            queue, usbmuxd,
            ipadsim::SimulatedIPad::Options{.deviceID = deviceID,
                                            .label = "iPad " + std::to_string(deviceID)});
        // Trust has to be in place before the plug goes in, because `connect` only waits up to 20
        // steps of 50 ms, one virtual second, for the link to be established.
        trustBothWays(*iPad);
        connect(*iPad);
        EXPECT_TRUE(iPad->isEstablished());
        return iPad;
    }
    // Looks the link up among the receiver's current ones, since a link ID holds a second number
    // besides the device's. With no match the test is marked failed and an empty ID returned, so
    // the caller still runs on.
    usb::UsbLinkID linkOf(int64_t deviceID) const {
        for (const auto& link : receiver->cables().links())
            if (link.deviceID == deviceID) return link;
        ADD_FAILURE() << "no link of device " << deviceID;
        return {};
    }

    // The receiver with Wi-Fi on, its in-memory server listening.
    void startWithWifi() {
        auto config = configuration();
        config.wifi = true;
        // Must come before `start`, which would otherwise build a receiver from the default
        // configuration.
        make(config);
        start();
        // Guards the `back` call below, which is undefined on an empty vector. A failed ASSERT
        // leaves only this helper, so the calling test goes on.
        ASSERT_EQ(servers.size(), 1u);
        on([&] { servers.back()->report(platform::QuicState::ready); });
    }
    // A Wi-Fi iPad this computer trusts, admitted through the server's delegate.
    quic::LinkPeerID wifiIPad(uint8_t seed) {
        std::array<uint8_t, link::PeerFingerprint::byteCount> bytes{};
        // Every byte is the seed, so iPads made with different seeds have different fingerprints.
        bytes.fill(seed);
        const link::PeerFingerprint fingerprint(bytes);
        MemoryLinkServer& server = *servers.back();
        quic::LinkPeerID peer{};
        // The fingerprint is pinned first because admission is asked for right after. Adding the
        // peer to the server does not make it known to the receiver; the `shouldAdmit` call does
        // that. The returned ID is what endpoints and later delegate calls must use.
        on([&] {
            (void)receiver->trust()->pinWired(fingerprint, "Wi-Fi iPad", false);
            peer = server.addPeer(MemoryLinkServer::Peer({fingerprint, "Wi-Fi iPad"}));
            EXPECT_TRUE(server.delegate->shouldAdmit(peer, fingerprint, "Wi-Fi iPad"));
        });
        return peer;
    }

    std::vector<DisplayLinkEvent::Request> displayRequests() const {
        std::vector<DisplayLinkEvent::Request> out;
        for (const auto& event : displayEvents())
            if (const auto* r = std::get_if<DisplayLinkEvent::Request>(&event.value))
                out.push_back(*r);
        return out;
    }
    std::size_t sourcesRequests() const {
        const auto all = displayEvents();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const auto& e) {
            return std::holds_alternative<DisplayLinkEvent::SourcesRequested>(e.value);
        }));
    }
    // Holds finger scrolls and momentum steps alike, in the order posted. Tests tell them apart by
    // comparing counts taken at different times.
    std::vector<probe::ScrollWheelInput> scrolls() const {
        std::vector<probe::ScrollWheelInput> out;
        for (const auto& input : sink->postedInputs())
            if (const auto* scroll = std::get_if<probe::ScrollWheelInput>(&input))
                out.push_back(*scroll);
        return out;
    }
};

// Encodes a request to start Display mode under the given session number. The two proofs get
// different bytes, 1 to 16 for the Mac and 0xA0 to 0xAF for the iPad, so they cannot be mistaken
// for each other. The result of `start` is used unchecked, so the arguments must stay ones it
// accepts.
std::vector<uint8_t> startRequest(uint32_t session) {
    display::VideoProofs proofs;
    for (uint8_t i = 0; i < 16; ++i) {
        proofs.mac.bytes[i] = static_cast<uint8_t>(i + 1);
        proofs.iPad.bytes[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return display::DisplayRequest::start(session, display::PixelSize{1920, 1080}, proofs,
                                          display::VideoCodecKind::h264,
                                          display::DisplaySource::mainDisplay())
        ->encode();
}

TEST_F(ReceiverRouting, DisplayRequestsOnTheCableCarryWhetherTheirIPadMayControl) {
    start();
    auto first = cableIPad(1);
    auto second = cableIPad(2);
    // The first iPad takes the pen; the second may not control while it draws.
    send([&] { return first->pen(Kind::contact, 0.3f, 0.3f, 0.5f); });

    send([&] { return first->send(startRequest(7)); });
    send([&] { return second->send(startRequest(8)); });
    // Both requests are raised, in the order sent: session 7 allowed, session 8 not. The refusal
    // is carried in `allowed` rather than by dropping the request, so the app can answer it.
    const auto requests = displayRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].allowed);
    EXPECT_EQ(requests[0].endpoint, DisplayEndpoint{ReceiverEndpoint::usb(linkOf(1))});
    EXPECT_EQ(requests[0].request.session(), 7u);
    EXPECT_FALSE(requests[1].allowed) << "an iPad that may not control is told no by the app";
    EXPECT_EQ(requests[1].endpoint, DisplayEndpoint{ReceiverEndpoint::usb(linkOf(2))});
    EXPECT_EQ(count(probe::ProbeAction::down), 1u) << "a Display request is never pen input";

    // The sources question is raised only for an iPad that may control.
    send([&] { return first->send(display::DisplaySourcesRequest{}.encode()); });
    send([&] { return second->send(display::DisplaySourcesRequest{}.encode()); });
    EXPECT_EQ(sourcesRequests(), 1u);

    // A reply goes back sealed on the iPad's own link; the cable's video key is the link's.
    const std::vector<uint8_t> reply{'V', 'L', 'X', 'r', 1, 2, 3};
    // The count is taken just before the reply, so records the iPad received earlier do not matter
    // and exactly one more is expected.
    const std::size_t before = first->received().size();
    on([&] {
        receiver->sendDisplayPayload(reply, DisplayEndpoint{ReceiverEndpoint::usb(linkOf(1))});
    });
    queue.runReady();
    ASSERT_EQ(first->received().size(), before + 1);
    EXPECT_EQ(first->received().back(), reply);
    EXPECT_TRUE(on_([&] {
        return receiver->displaySealingKey(DisplayEndpoint{ReceiverEndpoint::usb(linkOf(1))})
            .has_value();
    }));
    // No Wi-Fi peer was admitted in this test, so the ID names no link and there is no key to
    // give.
    EXPECT_FALSE(on_([&] {
        return receiver
            ->displaySealingKey(DisplayEndpoint{ReceiverEndpoint::wifi(quic::LinkPeerID{1})})
            .has_value();
    }));
}

TEST_F(ReceiverRouting, DisplayTrafficOnWifiGoesThroughTheLinkServer) {
    startWithWifi();
    MemoryLinkServer& server = *servers.back();
    const quic::LinkPeerID peer = wifiIPad(3);
    const DisplayEndpoint endpoint{ReceiverEndpoint::wifi(peer)};

    // Calls the delegate directly, as the server would when a whole stream message has come in,
    // stamped with the queue's virtual time.
    on([&] { server.delegate->didReceiveStreamMessage(startRequest(9), peer, queue.now()); });
    ASSERT_EQ(displayRequests().size(), 1u);
    EXPECT_EQ(displayRequests().front().endpoint, endpoint);

    const std::vector<uint8_t> reply{'V', 'L', 'X', 'r', 4};
    on([&] { receiver->sendDisplayPayload(reply, endpoint); });
    EXPECT_EQ(server.peers.at(peer).commands, std::vector<std::vector<uint8_t>>{reply});

    // Streams come from the server, two per link; once an iPad's two are used up it is
    // reconnected for a fresh set.
    EXPECT_TRUE(on_([&] { return receiver->openVideoStream(endpoint) != nullptr; }));
    EXPECT_TRUE(on_([&] { return receiver->openVideoStream(endpoint) != nullptr; }));
    // Read before the third attempt, because that one removes the peer from the server and `at`
    // would then throw.
    EXPECT_EQ(server.peers.at(peer).streamsOpened, 2);
    EXPECT_TRUE(server.disconnected.empty());
    // The third attempt returns null and sets off the reconnect: one disconnect with the reason
    // `replaced`, a log line, the peer gone from the server and, as the last Display event,
    // Closed.
    EXPECT_FALSE(on_([&] { return receiver->openVideoStream(endpoint) != nullptr; }));
    ASSERT_EQ(server.disconnected.size(), 1u);
    EXPECT_EQ(server.disconnected.front(),
              std::make_pair(peer, link::ControlRecord::GoodbyeReason::replaced));
    EXPECT_TRUE(logged("Wi-Fi: " + peer.text() +
                       " used up its video streams; reconnecting it for Display mode."));
    EXPECT_FALSE(server.peers.contains(peer));
    ASSERT_FALSE(displayEvents().empty());
    EXPECT_TRUE(std::holds_alternative<DisplayLinkEvent::Closed>(displayEvents().back().value))
        << "the app hears that the iPad's Display link closed";

    // A peer the receiver never admitted gets nothing.
    std::array<uint8_t, link::PeerFingerprint::byteCount> strangerBytes{};
    strangerBytes.fill(0x77);
    // The stranger is in the server's peer table but was neither pinned nor put through
    // `shouldAdmit`. Its empty counters therefore show that the receiver held back, not that the
    // peer was missing.
    const quic::LinkPeerID stranger = on_([&] {
        return server.addPeer(
            MemoryLinkServer::Peer({link::PeerFingerprint(strangerBytes), "Stranger"}));
    });
    on([&] {
        receiver->sendDisplayPayload(reply, DisplayEndpoint{ReceiverEndpoint::wifi(stranger)});
    });
    EXPECT_TRUE(server.peers.at(stranger).commands.empty());
    EXPECT_FALSE(on_([&] {
        return receiver->openVideoStream(DisplayEndpoint{ReceiverEndpoint::wifi(stranger)}) !=
               nullptr;
    }));
    EXPECT_EQ(server.peers.at(stranger).streamsOpened, 0);
}

TEST_F(ReceiverRouting, AnIconGoesOutAsChunksTheIPadCanReassemble) {
    start();
    auto iPad = cableIPad(1);
    const std::vector<uint8_t> png = framing::testing::fakePNG(64, 64, 700);
    const std::size_t before = iPad->received().size();
    on([&] {
        receiver->sendAppIcon("org.kde.krita", png, ReceiverPeer{ReceiverEndpoint::usb(linkOf(1))});
    });
    queue.runReady();
    framing::AppIconReassembler reassembler;
    std::optional<framing::AppIcon> icon;
    // Starts at the first record after the earlier ones, so only what the icon call sent is fed
    // in. The icon is set only when a push reports Complete; if a chunk were lost it would stay
    // empty and the assertion below would fail.
    for (std::size_t i = before; i < iPad->received().size(); ++i) {
        const auto outcome = reassembler.push(iPad->received()[i]);
        if (const auto* done = std::get_if<framing::AppIconReassembler::Complete>(&outcome))
            icon = done->icon;
    }
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->bundleID, "org.kde.krita");
    EXPECT_EQ(icon->png, png);

    // An icon that cannot be sent is dropped without a word; one for a link that is gone is
    // reported.
    const std::size_t sent = iPad->received().size();
    // Ten zero bytes lack the PNG signature, so nothing may reach the iPad even though its link is
    // up.
    on([&] {
        receiver->sendAppIcon("org.kde.krita", std::vector<uint8_t>(10, 0),
                              ReceiverPeer{ReceiverEndpoint::usb(linkOf(1))});
    });
    queue.runReady();
    EXPECT_EQ(iPad->received().size(), sent);
    on([&] {
        receiver->sendAppIcon("org.kde.krita", png,
                              ReceiverPeer{ReceiverEndpoint::usb(usb::UsbLinkID{9, 9})});
    });
    const auto all = logs();
    // Only the start and end of the line are matched, because the number between them depends on
    // how many chunks the icon was cut into.
    EXPECT_NE(std::find_if(all.begin(), all.end(),
                           [](const std::string& line) {
                               return line.starts_with("Could not queue ") &&
                                      line.ends_with(" picker records for USB device 9 #9.");
                           }),
              all.end());
}

TEST_F(ReceiverRouting, AppListsAndIconsOnWifiTakeTheBulkLaneReplacingOnlyTheList) {
    startWithWifi();
    MemoryLinkServer& server = *servers.back();
    const quic::LinkPeerID peer = wifiIPad(4);
    const auto catalog = framing::AppCatalog{{{"org.kde.krita", "Krita", {}},
                                              {"org.inkscape.Inkscape", "Inkscape", {}}}}
                             .encode();
    ASSERT_TRUE(catalog);
    // The list is set before the iPad introduces itself, since its introduction is what makes the
    // receiver send it.
    on([&] { receiver->setCatalog(catalog); });
    // The iPad says who it is and that it holds no catalog yet: the list goes to it.
    const auto info = framing::PeerInfo{"Studio iPad Pro 12.9-inch", "Inking", 0}.encode();
    on([&] { servers.back()->delegate->didReceiveStreamMessage(info, peer, queue.now()); });
    const auto& bulk = server.peers.at(peer).bulk;
    ASSERT_FALSE(bulk.empty());
    std::vector<uint8_t> joined;
    // The chunks are joined in the order they were queued, with no sorting, so the comparison
    // below also fails if they were queued out of order.
    for (const auto& record : bulk) {
        const auto chunk = framing::CatalogChunk::decode(record);
        ASSERT_TRUE(chunk);
        joined.insert(joined.end(), chunk->data.begin(), chunk->data.end());
    }
    EXPECT_EQ(joined, *catalog);
    EXPECT_TRUE(logged("Sent the app list (" + std::to_string(catalog->size()) + " bytes, " +
                       std::to_string(bulk.size()) + " records) over Wi-Fi."));

    // `bulk` refers to the peer's live list and grows with the icon's records, so the count is
    // copied out first.
    const std::size_t listRecords = bulk.size();
    on([&] {
        receiver->sendAppIcon("org.kde.krita", framing::testing::fakePNG(16, 16, 300),
                              ReceiverPeer{ReceiverEndpoint::wifi(peer)});
    });
    EXPECT_GT(server.peers.at(peer).bulk.size(), listRecords)
        << "an icon is added behind the list, never in its place";
}

TEST_F(ReceiverRouting, AFlickScrollsOnWithMomentumUntilItRunsOutOrTheReceiverStops) {
    start();
    auto iPad = cableIPad(1);
    sink->setPointerLocation(probe::ScreenPoint{800, 500});
    send([&] { return iPad->scroll(0.2, 4); });
    const std::size_t byFingers = scrolls().size();
    ASSERT_GT(byFingers, 0u);
    advance(100 * ms);
    const std::size_t early = scrolls().size();
    EXPECT_GT(early, byFingers) << "momentum goes on after the fingers leave";
    // 100 steps of 50 ms give five virtual seconds for the momentum to run out. The further second
    // below must then add nothing.
    for (int i = 0; i < 100; ++i)
        advance(50 * ms);
    const std::size_t settled = scrolls().size();
    advance(1000 * ms);
    EXPECT_EQ(scrolls().size(), settled) << "momentum runs out";

    // A desktop that tells where its pointer is but does not now: the flick is not made, at no
    // remembered place, and that is said.
    advance(1000 * ms);
    sink->setReadsPointer(true);
    sink->setPointerLocation(std::nullopt);
    send([&] { return iPad->scroll(0.2, 4); });
    advance(500 * ms);
    EXPECT_EQ(scrolls().size(), settled);
    EXPECT_TRUE(logged("A scroll from USB device 1 #1 was not made: where the pointer is could not "
                       "be read in time."));
    // The pointer has to be readable again, or the next flick would not be made either and the
    // check that it scrolled would fail.
    sink->setPointerLocation(probe::ScreenPoint{800, 500});

    // A new flick, then the receiver stops: no further momentum step posts anything.
    send([&] { return iPad->scroll(0.2, 4); });
    // Taken before time moves on. The first flick showed that momentum posts more within 100 ms,
    // so 500 ms without a new scroll shows that `stop` ended it.
    const std::size_t atStop = scrolls().size();
    ASSERT_GT(atStop, settled);
    on([&] { receiver->stop(); });
    advance(500 * ms);
    EXPECT_EQ(scrolls().size(), atStop);
}

// The desktop's natural-scrolling setting is read every half second while the receiver is busy;
// asleep between gestures, it reads it again before the first scroll, which goes the way the
// setting says now.
TEST_F(ReceiverRouting, TheFirstScrollAfterTheSettingChangedGoesTheNewWay) {
    start();
    on([&] { receiver->announcePostingPermissionChanges(); });
    auto iPad = cableIPad(1);
    sink->setPointerLocation(probe::ScreenPoint{800, 500});
    // Finds the first scroll at or after `from` that moves vertically, skipping those with no
    // vertical part. It returns 0 if there is none, which fails both the greater-than and the
    // less-than check, so a missing scroll cannot pass as the right direction.
    const auto firstMove = [&](std::size_t from) {
        const auto all = scrolls();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].vertical != 0) return all[i].vertical;
        return 0;
    };
    send([&] { return iPad->scroll(0.2, 4); });
    EXPECT_GT(firstMove(0), 0);
    for (int i = 0; i < 200; ++i)
        advance(50 * ms);  // momentum runs out, and the ticks go to sleep

    // No time is advanced between this change and the next scroll, so the periodic reading cannot
    // pick it up first. The sign can only turn from positive to negative if the setting is read
    // again for the scroll itself.
    desktop->natural = false;
    const std::size_t before = scrolls().size();
    send([&] { return iPad->scroll(0.2, 4); });
    EXPECT_LT(firstMove(before), 0) << "the first scroll went the old way";
}

TEST_F(ReceiverRouting, StatusPublishedPerPacketFollowsTheTrustListAndTheController) {
    start();
    auto iPad = cableIPad(1);
    send([&] { return iPad->pen(Kind::hover, 0.4f, 0.4f); });
    // Walks the events backwards to the newest status and returns a copy, which stays valid while
    // later packets add to the vector. With no status yet it gives the blank one.
    const auto lastStatus = [&] {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (const auto* s = std::get_if<ReceiverEvent::Status>(&it->value)) return s->status;
        return ReceiverStatus::blank();
    };
    ReceiverStatus shown = lastStatus();
    EXPECT_EQ(shown, receiver->status()) << "the event carries the published status";
    ASSERT_EQ(shown.trustedIPads.size(), 1u);
    ASSERT_TRUE(shown.controller);
    EXPECT_EQ(shown.controller->route, ReceiverRoute::usb);
    EXPECT_EQ(shown.macFingerprintHex, receiver->identity()->fingerprint().hex());

    // A second iPad trusted meanwhile shows up with the next packet; a forgotten one goes.
    std::array<uint8_t, link::PeerFingerprint::byteCount> bytes{};
    bytes.fill(0x42);
    const link::PeerFingerprint other(bytes);
    // Pins straight into the trust book, past the receiver, so the new iPad is looked for only
    // after the hover packet that follows makes the receiver publish.
    on([&] { (void)receiver->trust()->pinWired(other, "Other iPad", false); });
    send([&] { return iPad->pen(Kind::hover, 0.5f, 0.4f); });
    shown = lastStatus();
    ASSERT_EQ(shown.trustedIPads.size(), 2u);
    EXPECT_EQ(shown.trustedIPads.back().fingerprintHex, other.hex());
    on([&] { receiver->forgetIPad(other.hex()); });
    send([&] { return iPad->pen(Kind::hover, 0.6f, 0.4f); });
    shown = lastStatus();
    ASSERT_EQ(shown.trustedIPads.size(), 1u);
    EXPECT_EQ(shown.trustedIPads.front().fingerprintHex, iPad->fingerprint().hex());
    EXPECT_EQ(shown.packets, receiver->status().packets);
}

// Builds its own receiver because the rig's handler only stores events, while this one has to call
// back into the receiver during an event. The rig's `receiver` stays null, so `TearDown` has
// nothing to shut down.
TEST_F(ReceiverRouting, AStatusAskedForWhileOneIsBeingPublishedLeavesTheFirstIntact) {
    ReceiverServices services;
    services.sink = sink;
    services.desktop = desktop;
    services.secrets = secrets;
    services.usbmuxdSocketPath = usbmuxd.socketPath();
    TabletReceiver* self = nullptr;
    bool armed = false;
    bool nested = false;
    std::optional<ReceiverStatus> outerAfterNested;
    auto own = std::make_unique<TabletReceiver>(
        queue, configuration(), std::move(services), [] { return true; },
        [this] { return session; },
        [&](const ReceiverEvent& event) {
            const auto* status = std::get_if<ReceiverEvent::Status>(&event.value);
            // `armed` leaves out the statuses raised while starting. `nested` is set before the
            // inner call, so the status published by `openPairing` returns here at once instead of
            // recursing.
            if (!status || nested || !armed) return;
            nested = true;
            self->openPairing();  // publishes again from inside this handler
            // `status` still points into the event being told, and it is copied only after the
            // inner publish. Had both shared one record, the copy would now show the pairing code
            // that `openPairing` brought in.
            outerAfterNested = status->status;
        });
    self = own.get();
    on([&] { own->start(); });
    armed = true;
    on([&] { own->setOwnerEnabled(false); });
    ASSERT_TRUE(outerAfterNested);
    EXPECT_FALSE(outerAfterNested->pairingCode) << "the first status is not overwritten";
    EXPECT_TRUE(own->status().pairingCode);
    // `TearDown` knows nothing of this receiver, so it is shut down here, and destroyed in the
    // same task while the locals its handler refers to are still alive.
    on([&] {
        own->shutdown();
        own.reset();
    });
}

}  // namespace
