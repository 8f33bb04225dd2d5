// The cable route on its own: the usbmuxd double with simulated iPads behind it, the route's own
// USB link service, and a recording owner, all on one queue in virtual time.

#include "VelloxReceiver/CableRoute.h"

#include "TestSupport/FakeUsbmuxd.h"
#include "TestSupport/SimulatedIPad.h"
#include "VelloxReceiver/tests/RouteRig.h"

using namespace vellox;
using namespace vellox::receiver;
using namespace vellox::receiver::testing;
using Kind = framing::SpikePacket::Kind;

namespace {

class CableRouteTest : public RouteRig {
protected:
    CableRouteTest() { services.usbmuxdSocketPath = usbmuxd.socketPath(); }
    ~CableRouteTest() override {
        if (route) on([&] { route->stop(); });
        queue.runReady();
    }

    void start() {
        route = std::make_unique<CableRoute>(context());
        on([&] { route->start(); });
        queue.runReady();
    }
    void trustBothWays(ipadsim::SimulatedIPad& iPad) {
        (void)credentials.trust->pinWired(iPad.fingerprint(), iPad.options().label, false);
        iPad.trustMac(credentials.identity->fingerprint(), "Studio Mac");
    }
    void connect(ipadsim::SimulatedIPad& iPad) {
        iPad.plugIn();
        for (int i = 0; i < 20 && !iPad.isEstablished(); ++i)
            advance(50 * ms);
    }
    usb::UsbLinkID onlyLink() const {
        const auto links = route->cables().links();
        EXPECT_EQ(links.size(), 1u);
        return links.empty() ? usb::UsbLinkID{} : links.front();
    }

    usb::FakeUsbmuxd usbmuxd{queue};
    std::unique_ptr<CableRoute> route;
};

// What the owner hears of one link, from the plug to the pull: the admission, every opened
// payload (a pen packet logged as it arrives and timed from its arrival), and the close.
TEST_F(CableRouteTest, TellsTheOwnerEachStepOfALink) {
    start();
    EXPECT_EQ(status.usb, ReceiverStatus::Transport::ready());
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    connect(iPad);
    ASSERT_TRUE(iPad.isEstablished());
    const usb::UsbLinkID link = onlyLink();
    const ReceiverEndpoint endpoint = ReceiverEndpoint::usb(link);
    EXPECT_EQ(owner.admitted, std::vector<ReceiverEndpoint>{endpoint});
    EXPECT_EQ(route->devices(), 1u);
    EXPECT_FALSE(route->proving());

    bool sent = false;
    on([&] { sent = iPad.pen(Kind::hover, 0.5f, 0.5f); });
    queue.runReady();
    ASSERT_TRUE(sent);
    ASSERT_EQ(owner.payloads.size(), 1u);
    const auto& payload = owner.payloads.front();
    EXPECT_TRUE(framing::SpikePacket::matches(payload.bytes));
    EXPECT_EQ(payload.endpoint, endpoint);
    EXPECT_LE(payload.since, payload.now);
    EXPECT_EQ(arrivals.lastArrival(), payload.now);

    const int published = owner.publishes;
    iPad.unplug();
    queue.runReady();
    EXPECT_EQ(owner.closed,
              (std::vector<RecordingRouteOwner::Closed>{{endpoint, "USB link closed"}}));
    EXPECT_EQ(owner.displayClosings(), 1);
    EXPECT_GT(owner.publishes, published);
    EXPECT_TRUE(route->cables().links().empty());
}

// Whether the link carries input hangs on both trusts and on the owner's room for it.
TEST_F(CableRouteTest, AdmitsOnlyAProvenTrustedIPadTheOwnerHasRoomFor) {
    struct Case {
        const char* name;
        bool macTrustsIPad;
        bool ownerAdmits;
        bool ownerAsked;
        bool linkStays;
        const char* line;  // what one log line of the case says
    };
    const Case cases[] = {
        {"trusted, with room", true, true, true, true, "iPad connected over USB: \"Test iPad\""},
        // Closed, not refused: the service tries the device again at once.
        {"the core is full", true, false, true, false, "refused: connection limit reached."},
        {"not paired here", false, true, false, true,
         "Pair this iPad to use it: Settings › iPad shows \"Test iPad\" with Pair."},
    };
    int64_t device = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner = RecordingRouteOwner{};
        owner.admits = c.ownerAdmits;
        start();
        ipadsim::SimulatedIPad iPad(queue, usbmuxd, {device++, "Test iPad"});
        iPad.trustMac(credentials.identity->fingerprint(), "Studio Mac");
        if (c.macTrustsIPad) {
            (void)credentials.trust->pinWired(iPad.fingerprint(), "Test iPad", false);
        }
        iPad.plugIn();
        for (int i = 0; i < 10; ++i)
            advance(50 * ms);
        EXPECT_EQ(!owner.admitted.empty(), c.ownerAsked);
        EXPECT_TRUE(owner.logged(c.line));
        EXPECT_EQ(!route->cables().links().empty(), c.linkStays);
        EXPECT_EQ(owner.closed.empty(), c.linkStays);
        EXPECT_TRUE(owner.payloads.empty());
        on([&] { route->stop(); });
        iPad.unplug();
        queue.runReady();
    }
}

// Stopping the route closes every link as a close of its own does, quietly, and forgets the
// devices.
TEST_F(CableRouteTest, StoppingClosesEveryLink) {
    start();
    ipadsim::SimulatedIPad first(queue, usbmuxd, {});
    ipadsim::SimulatedIPad second(queue, usbmuxd, {2, "Second iPad"});
    trustBothWays(first);
    trustBothWays(second);
    connect(first);
    connect(second);
    ASSERT_EQ(route->cables().links().size(), 2u);
    on([&] { route->stop(); });
    EXPECT_EQ(owner.closed.size(), 2u);
    for (const auto& closed : owner.closed)
        EXPECT_EQ(closed.reason, "USB stopped");
    EXPECT_EQ(owner.displayClosings(), 2);
    EXPECT_EQ(route->devices(), 0u);
    EXPECT_EQ(route->service(), nullptr);
    EXPECT_EQ(status.usb, ReceiverStatus::Transport::off());
}

// Without a link identity no iPad can be verified: every tunnel is refused and the owner never
// hears of it.
TEST_F(CableRouteTest, AComputerWithoutIdentityRefusesEveryLink) {
    credentials.identity.reset();
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    connect(iPad);
    EXPECT_FALSE(iPad.isEstablished());
    EXPECT_TRUE(owner.admitted.empty());
    EXPECT_TRUE(route->cables().links().empty());
    EXPECT_TRUE(owner.logged("refused: this computer's link identity or trusted-iPad list is "
                             "unavailable, so the iPad cannot be verified."));
}

}  // namespace
