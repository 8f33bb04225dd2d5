// Display-mode routing: requests from an iPad's link reach the app with their verdict; replies,
// source pages, video streams, the pen's area and the cable's sealing key go back. Over the cable
// with a simulated iPad, over Wi-Fi with the link server double.

#include "VelloxReceiver/tests/ReceiverRig.h"

#include "DisplayCore/DisplayReply.h"
#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/DisplaySourcesPage.h"
#include "LinkFraming/SpikePacket.h"

using namespace vellox;
using namespace vellox::receiver;
using namespace vellox::receiver::testing;
using Kind = framing::SpikePacket::Kind;
using Bytes = std::vector<uint8_t>;

namespace {

// Both proofs are built from fixed bytes, so repeated calls give equal pairs. The results of make
// are dereferenced unchecked, which relies on it accepting 16-byte input.
display::VideoProofs proofs() {
    return {*display::VideoProof::make(Bytes(16, 0x11)),
            *display::VideoProof::make(Bytes(16, 0x22))};
}

// Requests built here differ in nothing but the session number, so each test picks its own number
// to tell its requests apart.
Bytes startRequest(uint32_t session) {
    return display::DisplayRequest::start(session, {2732, 2048}, proofs(),
                                          display::VideoCodecKind::h264,
                                          display::DisplaySource::mainDisplay())
        ->encode();
}

Bytes sourcesRequest() {
    return display::DisplaySourcesRequest{}.encode();
}

// Two replies built for the same session compare equal, so a test can rebuild the expected reply
// instead of keeping the one it sent.
display::DisplayReply stoppedReply(uint32_t session) {
    return *display::DisplayReply::make(display::DisplayReply::State::stopped,
                                        display::DisplayStopReason::busy, session, {0, 0}, {0, 0},
                                        display::DisplaySource::mainDisplay(), {0, 0});
}

// One entry fits on one page. List ID 3, display 7, the name, the size and the main flag come back
// in the decoded page and in the note the simulated iPad writes.
std::vector<display::DisplaySourcesPage> onePage() {
    auto entry = display::DisplaySourceEntry::make(display::DisplaySource::display(7), "Studio",
                                                   1920, 1080, true);
    return display::DisplaySourcesPage::paginate(3, std::vector{*entry});
}

// Tests read the app's side through displayEvents() and the iPad's side through what it received.
// Clearing events between steps lets the next step expect exact counts, since requests() and
// sourcesRequests() look at what was recorded after the clear.
class DisplayRouting : public ReceiverRig {
protected:
    // Copies the requests out in the order they were recorded, so the result does not depend on
    // the event list afterwards.
    std::vector<DisplayLinkEvent::Request> requests() const {
        std::vector<DisplayLinkEvent::Request> out;
        for (const auto& event : displayEvents())
            if (const auto* r = std::get_if<DisplayLinkEvent::Request>(&event.value))
                out.push_back(*r);
        return out;
    }
    long sourcesRequests() const {
        // Kept in a local so that begin and end below belong to the same list.
        const auto all = displayEvents();
        return std::count_if(all.begin(), all.end(), [](const DisplayLinkEvent& event) {
            return std::holds_alternative<DisplayLinkEvent::SourcesRequested>(event.value);
        });
    }
    // What the Mac sent this iPad that matches the predicate.
    static long countReceived(const ipadsim::SimulatedIPad& iPad,
                              bool (*matches)(std::span<const uint8_t>)) {
        return std::count_if(iPad.received().begin(), iPad.received().end(),
                             [&](const Bytes& bytes) { return matches(bytes); });
    }
    // Sends one payload from the iPad and then drains the queue, so a caller can check the outcome
    // on the next line. A send that the iPad turns down fails the test but does not stop it.
    void send(ipadsim::SimulatedIPad& iPad, const Bytes& payload) {
        on([&] { EXPECT_TRUE(iPad.send(payload)); });
        queue.runReady();
    }
    // Searches the links that are up at the moment, so call it after connecting and before the
    // link or the receiver goes away. With no match it records a failure and returns an empty
    // endpoint, and the test runs on.
    DisplayEndpoint endpointOf(int64_t deviceID) const {
        for (const auto& link : receiver->cables().links())
            if (link.deviceID == deviceID) return DisplayEndpoint{ReceiverEndpoint::usb(link)};
        ADD_FAILURE() << "no cable link for device " << deviceID;
        return {};
    }
};

TEST_F(DisplayRouting, ACableIPadThatMayControlIsHeardAndAnsweredOnItsLink) {
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {.deviceID = 4, .label = "Studio iPad"});
    trustBothWays(iPad);
    connect(iPad);
    ASSERT_TRUE(iPad.isEstablished());
    const DisplayEndpoint endpoint = endpointOf(4);
    std::vector<std::string> notes;
    // Hooked up after the link is established, so that the two notes counted below come from the
    // reply and the source list alone.
    iPad.onNote = [&notes](const std::string& line) { notes.push_back(line); };

    send(iPad, startRequest(9));
    send(iPad, sourcesRequest());
    ASSERT_EQ(requests().size(), 1u);
    // No pen packet has been sent yet, so no other iPad is in control and the request is allowed.
    EXPECT_TRUE(requests()[0].allowed);
    EXPECT_EQ(requests()[0].endpoint, endpoint);
    EXPECT_EQ(requests()[0].request.session(), 9u);
    EXPECT_EQ(sourcesRequests(), 1);

    on([&] {
        receiver->sendDisplayMessage(stoppedReply(9), endpoint);
        receiver->sendDisplaySources(onePage(), endpoint);
    });
    queue.runReady();
    advance(10 * ms);
    std::optional<display::DisplayReply> reply;
    std::optional<display::DisplaySourcesPage> page;
    // Each payload is tried with both decoders, because other messages may lie between the two
    // sought. A decoder gives nothing for a payload of another kind, and the last match wins.
    for (const auto& bytes : iPad.received()) {
        if (auto r = display::DisplayReply::decode(bytes)) reply = r;
        if (auto p = display::DisplaySourcesPage::decode(bytes)) page = p;
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, stoppedReply(9));
    // The simulated iPad tells its user the answer and the list, as it does on Wi-Fi: each
    // source with the command that asks for it.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0],
              "display stopped (session 9, video 0x0): another iPad took over Display mode");
    EXPECT_EQ(notes[1], "the computer's sources, page 1 of 1\n"
                        "  display 7 \"Studio\" 1920x1080, main: display display 7");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->listID(), 3u);

    // The cable's video channel is the app's own usbmuxd connection, sealed with the link's key.
    on([&] {
        EXPECT_EQ(receiver->openVideoStream(endpoint), nullptr);
        const auto key = receiver->displaySealingKey(endpoint);
        // A failed ASSERT leaves just this lambda, which is enough to keep the comparison below
        // from running without a key.
        ASSERT_TRUE(key);
        EXPECT_EQ(key, receiver->cables().videoKey(*endpoint.endpoint.usbLink()));
    });
}

TEST_F(DisplayRouting, AnIPadThatMayNotControlIsRefusedByTheAppAndGetsNoSourceList) {
    start();
    ipadsim::SimulatedIPad first(queue, usbmuxd, {.deviceID = 1, .label = "First iPad"});
    ipadsim::SimulatedIPad second(queue, usbmuxd, {.deviceID = 2, .label = "Second iPad"});
    trustBothWays(first);
    trustBothWays(second);
    connect(first);
    connect(second);
    ASSERT_TRUE(second.isEstablished());
    // Hover and then contact put the first iPad in control. It sends no packet after these, so its
    // quiet time counts from here.
    send(first, first.nextPacket(Kind::hover, 0.2f, 0.2f, 0, 0, 0).encode());
    send(first, first.nextPacket(Kind::contact, 0.2f, 0.2f, 0.5f, 0, 0).encode());

    // The first iPad draws: the second's request still reaches the app, which refuses it; its
    // question for the sources is dropped, and a list sent to it anyway goes nowhere.
    events.clear();
    send(second, startRequest(5));
    send(second, sourcesRequest());
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_FALSE(requests()[0].allowed);
    EXPECT_EQ(sourcesRequests(), 0);
    // The pages are counted before and after, so the check holds whatever the second iPad was sent
    // earlier.
    const long before = countReceived(second, display::DisplaySourcesPage::matches);
    on([&] { receiver->sendDisplaySources(onePage(), endpointOf(2)); });
    advance(10 * ms);
    EXPECT_EQ(countReceived(second, display::DisplaySourcesPage::matches), before);

    // Once the first has been quiet for the takeover time, the second may.
    advance(1100 * ms);
    // Without this clear the refused request for session 5 would still be counted and the size
    // below would be 2.
    events.clear();
    send(second, startRequest(6));
    send(second, sourcesRequest());
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_TRUE(requests()[0].allowed);
    EXPECT_EQ(sourcesRequests(), 1);

    // A stopped receiver judges nothing allowed.
    const DisplayEndpoint endpoint = endpointOf(2);
    events.clear();
    on([&] {
        receiver->stop();
        // Handed straight to the receiver, since a stopped one has no link to carry a payload. The
        // start request is still reported, with a refusal, while the sources request vanishes
        // without an event.
        receiver->handleDisplayRequest(startRequest(7), endpoint.endpoint, queue.now());
        receiver->handleDisplayRequest(sourcesRequest(), endpoint.endpoint, queue.now());
    });
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_FALSE(requests()[0].allowed);
    EXPECT_EQ(sourcesRequests(), 0);
}

TEST_F(DisplayRouting, ThePencilAreaIsLoggedOncePerChangeAndAClearedCheckLetsStrokesThrough) {
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {.deviceID = 3});
    trustBothWays(iPad);
    connect(iPad);
    ASSERT_TRUE(iPad.isEstablished());

    // The fractions show how the log writes sizes: 1280.7 appears as 1280, cut off, where rounding
    // would give 1281.
    const mapping::MapRect area = *mapping::MapRect::checked(100, 50, 1280.7, 720.2);
    events.clear();
    on([&] {
        receiver->setDisplayMapping(area);
        // The same area again must add no second line, hence the exact count of 1 below.
        receiver->setDisplayMapping(area);
    });
    auto lines = logs();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Display mode: the Pencil maps onto the shown area (1280 x 720 pt)."),
              1);
    on([&] { receiver->setDisplayMapping(std::nullopt); });
    EXPECT_TRUE(logged("Display mode: the Pencil maps as Mapping says again."));

    // A covered window holds the stroke back and tells the app where.
    on([&] { receiver->setDisplayWindowCheck([](double, double) { return false; }); });
    send(iPad, iPad.nextPacket(Kind::hover, 0.5f, 0.5f, 0, 0, 0).encode());
    send(iPad, iPad.nextPacket(Kind::contact, 0.5f, 0.5f, 0.4f, 0, 0).encode());
    const auto all = displayEvents();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const DisplayLinkEvent& event) {
        return std::holds_alternative<DisplayLinkEvent::WindowNotFront>(event.value);
    }));
    // Counts afresh at each call over all actions posted so far, so 0 and later 1 mean that
    // exactly one down was posted in the whole test.
    const auto downs = [&] {
        const auto posted = actions();
        return std::count(posted.begin(), posted.end(), probe::ProbeAction::down);
    };
    EXPECT_EQ(downs(), 0);

    // Without a check the next contact goes through at once.
    on([&] { receiver->setDisplayWindowCheck(nullptr); });
    // The pen has not lifted since the contact that was held back, so this packet must produce the
    // down itself although it merely continues the touch.
    send(iPad, iPad.nextPacket(Kind::contact, 0.5f, 0.51f, 0.4f, 0, 0).encode());
    EXPECT_EQ(downs(), 1);
}

// Runs the routing over Wi-Fi alone, with one trusted and admitted peer ready before each test
// body. The link server double stands at the far end, so tests play the peer through its delegate
// and read what was sent from its peer records.
class WifiDisplayRouting : public DisplayRouting {
protected:
    void SetUp() override {
        ReceiverConfiguration config = configuration();
        config.wifi = true;
        config.usb = false;
        // The receiver is made anew with the Wi-Fi configuration before it starts. The server is
        // looked up after the start, and the ASSERT guards back() against an empty list.
        make(config);
        start();
        ASSERT_FALSE(servers.empty());
        server = servers.back();
        on([&] { server->report(platform::QuicState::ready); });
        // The first three bytes are 7 and the other 29 are zero. The same fingerprint is pinned as
        // trusted and then presented by the peer, and the pinning comes before the admission is
        // asked for.
        const link::PeerFingerprint fingerprint(std::array<uint8_t, 32>{7, 7, 7});
        on([&] { (void)receiver->trust()->pinWired(fingerprint, "Sofa iPad", false); });
        peer = server->addPeer(
            MemoryLinkServer::Peer(quic::PeerCertificate{fingerprint, "Sofa iPad"}));
        on([&] { ASSERT_TRUE(server->delegate->shouldAdmit(peer, fingerprint, "Sofa iPad")); });
        endpoint = DisplayEndpoint{ReceiverEndpoint::wifi(peer)};
    }
    void fromPeer(const Bytes& payload) {
        on([&] { server->delegate->didReceiveStreamMessage(payload, peer, queue.now()); });
    }

    // Borrowed from servers and set in SetUp, so this fixture does not own it.
    MemoryLinkServer* server = nullptr;
    quic::LinkPeerID peer{};
    DisplayEndpoint endpoint;
};

TEST_F(WifiDisplayRouting, RequestsRepliesAndListsTravelOnThePeersLanes) {
    fromPeer(startRequest(11));
    fromPeer(sourcesRequest());
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_TRUE(requests()[0].allowed);
    EXPECT_EQ(sourcesRequests(), 1);

    on([&] {
        receiver->sendDisplayMessage(stoppedReply(11), endpoint);
        receiver->sendDisplaySources(onePage(), endpoint);
        EXPECT_FALSE(receiver->displaySealingKey(endpoint)) << "the link's TLS protects Wi-Fi";
    });
    const auto& state = server->peers.at(peer);
    ASSERT_EQ(state.commands.size(), 1u);
    // decode gives an optional, and an empty one never equals a reply, so this line also proves
    // that the command could be decoded.
    EXPECT_EQ(display::DisplayReply::decode(state.commands[0]), stoppedReply(11));
    ASSERT_EQ(state.bulk.size(), 1u);
    EXPECT_TRUE(display::DisplaySourcesPage::decode(state.bulk[0]));

    // A peer the receiver does not know hears nothing.
    const DisplayEndpoint stranger{ReceiverEndpoint::wifi(quic::LinkPeerID{99})};
    on([&] {
        receiver->sendDisplayMessage(stoppedReply(11), stranger);
        EXPECT_EQ(receiver->openVideoStream(stranger), nullptr);
    });
    EXPECT_EQ(server->peers.at(peer).commands.size(), 1u);
}

TEST_F(WifiDisplayRouting, AThirdVideoStreamReconnectsThePeer) {
    // Declared outside the lambdas so that the first two streams are still held when the third is
    // asked for.
    std::shared_ptr<platform::QuicStream> first, second, third;
    on([&] {
        first = receiver->openVideoStream(endpoint);
        second = receiver->openVideoStream(endpoint);
    });
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    // Two streams are within the limit and leave the link alone. The third request gets no stream
    // and costs the peer its connection, so a caller has to cope with null.
    EXPECT_TRUE(server->disconnected.empty());

    on([&] { third = receiver->openVideoStream(endpoint); });
    EXPECT_EQ(third, nullptr);
    EXPECT_TRUE(logged("Wi-Fi: " + peer.text() +
                       " used up its video streams; reconnecting it for Display mode."));
    ASSERT_EQ(server->disconnected.size(), 1u);
    EXPECT_EQ(server->disconnected[0].second, link::ControlRecord::GoodbyeReason::replaced);
    // Its link went with it: Display mode hears that it closed.
    const auto all = displayEvents();
    // Searched for by value, because other display events may have been recorded around it.
    EXPECT_NE(
        std::find(all.begin(), all.end(), DisplayLinkEvent{DisplayLinkEvent::Closed{endpoint}}),
        all.end());
}

}  // namespace
