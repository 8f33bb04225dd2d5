// A trusted iPad drawing over QUIC through the whole receiver while things go wrong on the way:
// pen datagrams lost and recovered from the copies later ones carry, the playout buffer on and
// off, a second iPad kept out until the first one leaves, and an iPad that vanishes with its pen
// down.

#include "ReceiverLinux/tests/WifiReceiverFixture.h"

#include "LinkFraming/FrontApp.h"
#include "TestSupport/ForwardingQuic.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <set>

using namespace vellox;
using namespace vellox::quic;
using namespace vellox::quic::testing;
using Action = probe::ProbeAction;
using Kind = framing::SpikePacket::Kind;

namespace {

// The pen packet sequence a pen datagram carries, or nothing.
std::optional<uint32_t> penSequence(std::span<const uint8_t> datagram) {
    try {
        const auto packet =
            framing::SpikePacket::decodeOrNil(link::PenDatagram::decode(datagram).penState());
        if (packet) return packet->sequence;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// What the test does to the pen datagrams an iPad sends: chosen ones are lost on the way out, and
// while holding is set the others wait, in order, until released.
struct Disturbance {
    std::set<uint32_t> lose;  // by the sequence of the pen packet inside
    std::vector<uint32_t> lost;
    bool holding = false;
    std::vector<std::function<void()>> held;

    void release() {
        holding = false;
        auto sends = std::move(held);
        held.clear();
        for (auto& send : sends)
            send();
    }
};

class DisturbedFlow final : public ipadsim::ForwardingQuicDatagramFlow {
public:
    DisturbedFlow(std::shared_ptr<platform::QuicDatagramFlow> inner,
                  std::shared_ptr<Disturbance> disturbance, platform::SerialQueue& queue)
        : ForwardingQuicDatagramFlow(std::move(inner)), disturbance(std::move(disturbance)),
          queue(queue) {}

    void send(std::vector<uint8_t> datagram, const platform::QuicSendContext& context,
              platform::QuicSendCompletion completion) override {
        const auto sequence = penSequence(datagram);
        if (sequence && disturbance->lose.contains(*sequence)) {
            // Handed to the network and lost there: the send itself went well.
            disturbance->lost.push_back(*sequence);
            queue.post([completion = std::move(completion)] { completion(std::nullopt); });
            return;
        }
        if (disturbance->holding) {
            disturbance->held.push_back([flow = inner, datagram = std::move(datagram), context,
                                         completion = std::move(completion)]() mutable {
                flow->send(std::move(datagram), context, std::move(completion));
            });
            return;
        }
        inner->send(std::move(datagram), context, std::move(completion));
    }

private:
    std::shared_ptr<Disturbance> disturbance;
    platform::SerialQueue& queue;
};

// The iPads' side of the real transport with the test's hand on their pen datagrams; it can also
// dial another port than the one asked for (a relay's).
class DisturbedTransport final : public platform::QuicTransport {
public:
    explicit DisturbedTransport(std::shared_ptr<platform::QuicTransport> inner)
        : inner(std::move(inner)) {}

    std::shared_ptr<platform::QuicListener>
    makeListener(const platform::QuicListenerParameters& parameters,
                 platform::SerialQueue& queue) override {
        return inner->makeListener(parameters, queue);
    }
    std::shared_ptr<platform::QuicConnection>
    makeConnection(const platform::QuicClientParameters& parameters,
                   platform::SerialQueue& queue) override {
        platform::QuicClientParameters dialled = parameters;
        if (redirect) dialled.port = *redirect;
        return std::make_shared<ipadsim::ForwardingQuicConnection>(
            inner->makeConnection(dialled, queue),
            [disturbance = disturbance, &queue](std::shared_ptr<platform::QuicDatagramFlow> flow) {
                return std::make_shared<DisturbedFlow>(std::move(flow), disturbance, queue);
            });
    }

    std::shared_ptr<Disturbance> disturbance = std::make_shared<Disturbance>();
    std::optional<uint16_t> redirect;

private:
    std::shared_ptr<platform::QuicTransport> inner;
};

// A UDP relay on loopback between one iPad and the receiver's listener. Once cut it drops every
// packet both ways: to the receiver the iPad is simply gone, without a word.
class UdpRelay {
public:
    UdpRelay(platform::SerialQueue& queue, uint16_t receiverPort) {
        front = loopbackSocket();
        back = loopbackSocket();
        sockaddr_in receiver = loopback(receiverPort);
        if (::connect(back, reinterpret_cast<const sockaddr*>(&receiver), sizeof receiver) != 0)
            ADD_FAILURE() << "relay connect failed";
        frontSource = queue.readSource(
            front, [this] { fromIPad(); }, [fd = front] { ::close(fd); });
        backSource = queue.readSource(
            back, [this] { fromReceiver(); }, [fd = back] { ::close(fd); });
    }

    uint16_t port() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(front, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    void cut() { isCut = true; }

private:
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    static int loopbackSocket() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "relay socket failed";
        return fd;
    }

    void fromIPad() {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n;
        while ((n = ::recvfrom(front, buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &length)) >= 0) {
            iPad = from;
            length = sizeof from;
            if (!isCut) (void)::send(back, buffer.data(), static_cast<std::size_t>(n), 0);
        }
    }
    void fromReceiver() {
        ssize_t n;
        while ((n = ::recv(back, buffer.data(), buffer.size(), 0)) >= 0) {
            if (!isCut && iPad) {
                (void)::sendto(front, buffer.data(), static_cast<std::size_t>(n), 0,
                               reinterpret_cast<const sockaddr*>(&*iPad), sizeof *iPad);
            }
        }
    }

    int front = -1;
    int back = -1;
    std::unique_ptr<platform::QueueSource> frontSource;
    std::unique_ptr<platform::QueueSource> backSource;
    std::optional<sockaddr_in> iPad;
    bool isCut = false;
    std::array<uint8_t, 65536> buffer{};
};

class WifiDrawing : public WifiReceiverEndToEnd {
protected:
    std::shared_ptr<DisturbedTransport> disturbed = std::make_shared<DisturbedTransport>(transport);

    Disturbance& disturbance() { return *disturbed->disturbance; }

    bool linked(IPad& iPad, int links = 1) {
        return pumpUntil([&] { return iPad.established() && receiver->status().links == links; });
    }

    // Where the pen went down and dragged, in the order the sink posted it.
    std::vector<double> strokeXs() const {
        std::vector<double> xs;
        for (const auto& input : sink->postedInputs()) {
            const auto* event = std::get_if<probe::ProbeEvent>(&input);
            if (event && (event->action == Action::down || event->action == Action::drag))
                xs.push_back(event->sample.location().x);
        }
        return xs;
    }
    std::size_t arrivals() const { return receiver->penArrivals()->arrivals(0).size(); }

    bool sendInfo(IPad& iPad, const std::string& label) {
        const auto info = framing::PeerInfo{label, std::nullopt, 0}.encode();
        return onQueue([&] { return iPad.client->sendCommand(info); });
    }
    std::optional<std::string> controllerLabel() const {
        const auto& controller = receiver->status().controller;
        return controller ? controller->label : std::nullopt;
    }

    // The same iPad (identity and trust book) dials again with a new client.
    void redial(IPad& iPad) {
        onQueue([&] {
            iPad.client = QuicLinkClient::make(iPad.identity, iPad.trust, queue, transport);
        });
        dial(iPad);
    }
};

bool strictlyIncreasing(const std::vector<double>& xs) {
    return std::adjacent_find(xs.begin(), xs.end(), std::greater_equal<>()) == xs.end();
}

TEST_F(WifiDrawing, LostPenDatagramsAreRecoveredFromTheCopiesLaterOnesCarry) {
    // One lost alone, two in a row, and one more, each followed by a datagram that arrives; and
    // the lift's datagram, which no later one carries: the lift also comes on the control stream.
    disturbance().lose = {4, 7, 8, 12, 16};
    IPad& iPad = wifiIPad(true, true, {}, disturbed);
    ASSERT_TRUE(linked(iPad));

    constexpr uint32_t contacts = 14;  // sequences 2 to 15, then the lift
    ASSERT_TRUE(sendPen(iPad, Kind::hover, 1, 0.1f));
    for (uint32_t i = 0; i < contacts; ++i) {
        ASSERT_TRUE(sendPen(iPad, Kind::contact, 2 + i, 0.2f + 0.04f * static_cast<float>(i)));
        pumpFor(2 * ms);
    }
    ASSERT_TRUE(pumpUntil([&] { return strokeXs().size() >= contacts; }));
    ASSERT_TRUE(sendPen(iPad, Kind::lift, 2 + contacts, 0.8f));
    ASSERT_TRUE(pumpUntil([&] { return count(Action::up) == 1; }));

    EXPECT_EQ(disturbance().lost, (std::vector<uint32_t>{4, 7, 8, 12, 16}));
    // Every sample reached the sink once, in the order it was drawn.
    const auto xs = strokeXs();
    EXPECT_EQ(xs.size(), contacts);
    EXPECT_TRUE(strictlyIncreasing(xs));
    EXPECT_EQ(count(Action::down), 1u);
    EXPECT_EQ(count(Action::up), 1u);

    const auto metrics = onQueue([&] {
        const auto peers = receiver->linkServer()->establishedPeers();
        return peers.empty() ? std::nullopt : receiver->linkServer()->metrics(peers.front());
    });
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->datagrams.recovered, 4u);
    EXPECT_EQ(metrics->datagrams.recoveredLate, 0u);
    EXPECT_EQ(metrics->datagrams.reliableDelivered, 1u);
}

// With the playout buffer on, early samples wait for a target delay learnt from the late ones
// and leave on the playout timer; with it off, each is posted as it arrives.
class WifiPlayout : public WifiDrawing, public ::testing::WithParamInterface<bool> {
protected:
    void configure(receiver::ReceiverConfiguration& config) override {
        config.wifiPlayout = GetParam();
    }
};

TEST_P(WifiPlayout, SamplesArePostedInOrderHeldOnlyWithPlayoutOn) {
    const bool playout = GetParam();
    IPad& iPad = wifiIPad(true, true, {}, disturbed);
    ASSERT_TRUE(linked(iPad));
    ASSERT_TRUE(sendPen(iPad, Kind::hover, 1, 0.1f));
    ASSERT_TRUE(
        pumpUntil([&] { return count(Action::hover) + count(Action::proximityEnter) > 0; }));

    // Every fourth sample is held up 6 ms on the way, the rest go straight through.
    constexpr uint32_t steady = 24;
    auto xAt = [](uint32_t i) { return 0.2f + 0.02f * static_cast<float>(i); };
    int held = 0;
    for (uint32_t i = 0; i < steady; ++i) {
        const bool late = i % 4 == 3;
        disturbance().holding = late;
        ASSERT_TRUE(sendPen(iPad, Kind::contact, 2 + i, xAt(i)));
        if (late) {
            pumpFor(6 * ms);
            onQueue([&] { disturbance().release(); });
        }
        ASSERT_TRUE(pumpUntil([&] { return arrivals() == 2 + i; }));
        const uint64_t arrivedAt = *receiver->penArrivals()->lastArrival();
        const bool waiting = strokeXs().size() < i + 1;
        if (waiting) {
            ++held;
            EXPECT_EQ(receiver->playout().waitingCount(), 1u);
        }
        // Nothing else arrives meanwhile: a held sample leaves on the playout timer.
        ASSERT_TRUE(pumpUntil([&] { return strokeXs().size() == i + 1; }));
        EXPECT_EQ(arrivals(), 2 + i);
        if (waiting) {
            EXPECT_GT(queue.now(), arrivedAt);
        }
    }

    // A burst arrives together; held or not, it leaves in order.
    for (uint32_t i = steady; i < steady + 3; ++i)
        ASSERT_TRUE(sendPen(iPad, Kind::contact, 2 + i, xAt(i)));
    ASSERT_TRUE(pumpUntil([&] { return strokeXs().size() == steady + 3; }));
    ASSERT_TRUE(sendPen(iPad, Kind::lift, 2 + steady + 3, xAt(steady + 3)));
    ASSERT_TRUE(pumpUntil([&] { return count(Action::up) == 1; }));

    const auto xs = strokeXs();
    EXPECT_EQ(xs.size(), steady + 3);
    EXPECT_TRUE(strictlyIncreasing(xs));
    EXPECT_EQ(receiver->playout().waitingCount(), 0u);
    if (playout) {
        EXPECT_GT(held, 0);
    } else {
        EXPECT_EQ(held, 0);
        EXPECT_FALSE(receiver->playout().nextDue());
    }
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, WifiPlayout, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "on" : "off"; });

TEST_F(WifiDrawing, ASecondIPadIsRefusedWhileTheFirstDrawsAndTakesThePenOnceItHasGone) {
    IPad& first = wifiIPad(true);
    ASSERT_TRUE(linked(first));
    ASSERT_TRUE(sendInfo(first, "First iPad"));
    ASSERT_TRUE(sendPen(first, Kind::hover, 1, 0.2f));
    ASSERT_TRUE(sendPen(first, Kind::contact, 2, 0.3f));
    ASSERT_TRUE(sendPen(first, Kind::contact, 3, 0.4f));
    ASSERT_TRUE(pumpUntil([&] {
        return count(Action::drag) >= 1 &&
               controllerLabel() == std::optional<std::string>("First iPad");
    }));

    // Another trusted iPad is turned away at its hello while the first holds this computer.
    IPad& second = wifiIPad(true);
    ASSERT_TRUE(pumpUntil([&] { return second.closed(); }));
    const link::LinkCloseReason reason = second.closeReason();
    const auto* refused = std::get_if<link::LinkCloseReason::Refused>(&reason.value);
    ASSERT_NE(refused, nullptr) << reason;
    EXPECT_EQ(refused->result, link::ControlRecord::HelloResult::controllerBusy);
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
        return line.ends_with(": another iPad is using this computer.");
    }));
    EXPECT_EQ(receiver->status().links, 1);
    EXPECT_EQ(controllerLabel(), "First iPad");
    EXPECT_EQ(count(Action::down), 1u);

    // The first lifts and says goodbye; the second comes back and takes the pen.
    ASSERT_TRUE(sendPen(first, Kind::lift, 4, 0.4f));
    ASSERT_TRUE(pumpUntil([&] { return count(Action::up) == 1; }));
    onQueue([&] { first.client->disconnect(link::ControlRecord::GoodbyeReason::userDisconnect); });
    ASSERT_TRUE(
        pumpUntil([&] { return receiver->status().links == 0 && !receiver->status().controller; }));

    redial(second);
    ASSERT_TRUE(linked(second));
    ASSERT_TRUE(sendInfo(second, "Second iPad"));
    ASSERT_TRUE(sendPen(second, Kind::hover, 1, 0.6f));
    ASSERT_TRUE(sendPen(second, Kind::contact, 2, 0.7f));
    ASSERT_TRUE(pumpUntil([&] {
        return count(Action::down) == 2 &&
               controllerLabel() == std::optional<std::string>("Second iPad");
    }));
    EXPECT_EQ(receiver->status().controller->route, receiver::ReceiverRoute::wifi);
    const auto xs = strokeXs();
    ASSERT_FALSE(xs.empty());
    EXPECT_GT(xs.back(), xs.front());  // the second iPad's stroke, further right
}

TEST_F(WifiDrawing, ANewLinkOfTheDrawingIPadTakesThePenOnlyOnceTheOldOneFallsQuiet) {
    IPad& iPad = wifiIPad(true);
    ASSERT_TRUE(linked(iPad));
    ASSERT_TRUE(sendInfo(iPad, "Old path"));
    ASSERT_TRUE(sendPen(iPad, Kind::hover, 1, 0.2f));
    ASSERT_TRUE(sendPen(iPad, Kind::contact, 2, 0.3f));
    ASSERT_TRUE(sendPen(iPad, Kind::contact, 3, 0.4f));
    ASSERT_TRUE(pumpUntil([&] {
        return count(Action::drag) >= 1 &&
               controllerLabel() == std::optional<std::string>("Old path");
    }));

    // The same iPad opens a second link, as after a change of network path, and draws on there
    // while the old link's pen is still down: the busy controller keeps the pen.
    IPad& next = *iPads.emplace_back(std::make_unique<IPad>(
        IPad{iPad.identity,
             iPad.trust,
             QuicLinkClient::make(iPad.identity, iPad.trust, queue, transport),
             {},
             {},
             {},
             {}}));
    dial(next);
    ASSERT_TRUE(linked(next, 2));
    ASSERT_TRUE(sendInfo(next, "New path"));
    const std::size_t drawn = strokeXs().size();
    ASSERT_TRUE(sendPen(next, Kind::contact, 4, 0.5f));
    ASSERT_TRUE(pumpUntil([&] { return arrivals() == 4; }));
    pumpFor(10 * ms);
    EXPECT_EQ(strokeXs().size(), drawn);
    EXPECT_EQ(controllerLabel(), "Old path");

    // The old link falls silent: its pen is lifted after the quiet time, and the new link's next
    // sample moves the pen over.
    ASSERT_TRUE(pumpUntil([&] { return count(Action::up) == 1; }));
    ASSERT_TRUE(sendPen(next, Kind::hover, 5, 0.55f));
    ASSERT_TRUE(sendPen(next, Kind::contact, 6, 0.6f));
    ASSERT_TRUE(pumpUntil([&] {
        return count(Action::down) == 2 &&
               controllerLabel() == std::optional<std::string>("New path");
    }));
    EXPECT_EQ(
        std::count(logs.begin(), logs.end(), "Pen moved to another Wi-Fi path of the same iPad."),
        1);
    const auto xs = strokeXs();
    EXPECT_EQ(xs.size(), drawn + 1);
    EXPECT_TRUE(strictlyIncreasing(xs));
}

TEST_F(WifiDrawing, AnIPadThatVanishesWithThePenDownHasItLiftedAfterTheQuietTime) {
    const uint16_t port = onQueue([&] { return receiver->linkServer()->port().value_or(0); });
    UdpRelay relay(queue, port);
    disturbed->redirect = relay.port();
    IPad& iPad = wifiIPad(true, true, {}, disturbed);
    ASSERT_TRUE(linked(iPad));

    ASSERT_TRUE(sendPen(iPad, Kind::hover, 1, 0.2f));
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(sendPen(iPad, Kind::contact, 2 + i, 0.3f + 0.05f * static_cast<float>(i)));
        pumpFor(2 * ms);
    }
    ASSERT_TRUE(pumpUntil([&] { return strokeXs().size() == 5; }));
    const uint64_t lastAccepted = receiver->core().pen().lastAcceptedNanos;

    // The iPad is gone mid-stroke: no lift, no goodbye, not another packet.
    relay.cut();
    ASSERT_TRUE(pumpUntil([&] { return count(Action::up) == 1; }));
    const uint64_t liftedAfter = queue.now() - lastAccepted;
    // Released by the 0.1 s tick once the pen has been quiet for longer than 350 ms.
    EXPECT_GT(liftedAfter, 350 * ms);
    EXPECT_LE(liftedAfter, 350 * ms + 100 * ms + 1 * ms);

    // Once the link has timed out the receiver forgets the iPad and lifts nothing twice.
    ASSERT_TRUE(pumpUntil([&] { return receiver->status().links == 0; },
                          std::chrono::milliseconds(5000), 20 * ms));
    EXPECT_EQ(count(Action::up), 1u);
    EXPECT_EQ(count(Action::proximityExit), 1u);
    EXPECT_FALSE(receiver->status().controller);
}

}  // namespace
