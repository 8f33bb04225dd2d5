// The receiver end to end over the cable: a simulated iPad behind the usbmuxd double, real Unix
// sockets, the receiver's own USB link service, the recording sink, all on one queue in virtual
// time.

#include "VelloxReceiver/tests/ReceiverRig.h"

#include "LinkFraming/SpikePacket.h"
#include "LinkFraming/TypeText.h"
#include "PenInputCore/SpikeCommand.h"
#include "VelloxQUIC/KeychainTrustBookStore.h"
#include "VelloxQUIC/TrustAuthority.h"

using namespace vellox;
using namespace vellox::receiver;
using namespace vellox::receiver::testing;
using Kind = framing::SpikePacket::Kind;
using Action = probe::ProbeAction;

namespace {

class CableReceiver : public ReceiverRig {
protected:
    std::size_t count(Action action) const {
        const auto all = actions();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), action));
    }
    usb::UsbLinkID onlyLink() const {
        const auto links = receiver->cables().links();
        EXPECT_EQ(links.size(), 1u);
        return links.empty() ? usb::UsbLinkID{} : links.front();
    }
    // The modifier keys posted down (true) or up, in order.
    std::vector<std::pair<probe::ModifierKey::Value, bool>> modifierPosts() const {
        std::vector<std::pair<probe::ModifierKey::Value, bool>> posts;
        for (const auto& synthetic : sink->postedSynthetic())
            if (const auto* modifier =
                    std::get_if<probe::SyntheticInput::Modifier>(&synthetic.value))
                posts.emplace_back(modifier->key.value(), modifier->down);
        return posts;
    }
    void send(const std::function<bool()>& what) {
        bool sent = false;
        on([&] { sent = what(); });
        EXPECT_TRUE(sent);
        queue.runReady();
    }
};

// Another program on the same data folder forgets the iPad while it draws: once the folder
// changes, the running receiver reads the book again, lifts the pen and closes the cable link.
TEST_F(CableReceiver, AnIPadAnotherProgramForgetsIsLetGoAtOnce) {
    secrets->setFolder("/data/vellox");
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    connect(iPad);
    ASSERT_TRUE(iPad.isEstablished());
    send([&] { return iPad.pen(Kind::hover, 0.5f, 0.5f); });
    send([&] { return iPad.pen(Kind::contact, 0.5f, 0.5f, 0.7f); });
    ASSERT_EQ(actions().back(), Action::down);

    quic::TrustAuthority(
        std::make_shared<quic::KeychainTrustBookStore>(secrets, MacLinkKeychain::trustService,
                                                       configuration().keychain.trustAccount))
        .forget(iPad.fingerprint());
    folderWatchers.change("/data/vellox");
    advance(100 * ms);
    EXPECT_EQ(receiver->cables().count(), 0u);
    EXPECT_EQ(count(Action::up), 1u);
    EXPECT_EQ(actions().back(), Action::proximityExit);
    EXPECT_FALSE(receiver->trust()->isTrusted(iPad.fingerprint()));
}

// A receiver that stood still (stopped with SIGSTOP) for 0.7 s or 10 s in the middle of a stroke
// while the iPad drew on: the pen is let go for quiet, what waited in the link meanwhile is not
// drawn, and the touch that goes on is drawn at once as the next stroke, pressed where the pen is
// now. So whether the receiver lets go before it reads, or reads first, and also when more was
// drawn during the stall than the link's socket holds.
TEST_F(CableReceiver, AStrokeGoesOnAfterAStallWithoutWhatWaitedInTheLink) {
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    connect(iPad);
    ASSERT_TRUE(iPad.isEstablished());
    // The pen actions posted since `from`, with the x of each sample.
    const auto postedSince = [&](std::size_t from) {
        std::vector<std::pair<Action, double>> out;
        for (std::size_t i = from; i < sink->entries().size(); ++i) {
            const auto& entry = sink->entries()[i];
            const auto* event = std::get_if<probe::ProbeEvent>(&entry.input);
            if (event && entry.outcome == probe::RecordingEventSink::Outcome::posted)
                out.emplace_back(event->action, event->sample.location().x);
        }
        return out;
    };
    const double middle = desktop->mainDisplay().width() / 2;
    // One screen refresh of the iPad's: four contact samples of the same touch.
    const auto frame = [&](float x) {
        on([&] {
            for (int i = 0; i < 4; ++i)
                ASSERT_TRUE(iPad.pen(Kind::contact, x + 0.0001f * i, 0.5f, 0.6f));
        });
    };

    struct Case {
        const char* name;
        uint64_t stall;
        uint64_t lateness;
    };
    const Case cases[] = {
        {"0.7 s, lets go, then reads", 700 * ms, 0},
        {"0.7 s, reads, then lets go", 700 * ms, 20'000 * ms},
        {"10 s, lets go, then reads", 10'000 * ms, 0},
        {"10 s, reads, then lets go", 10'000 * ms, 20'000 * ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = count(Action::down);
        send([&] { return iPad.pen(Kind::hover, 0.1f, 0.5f); });
        for (int i = 0; i < 5; ++i) {
            frame(0.1f + 0.01f * static_cast<float>(i));
            advance(16 * ms);
        }
        ASSERT_EQ(actions().back(), Action::drag);

        // Stands still (timers late as well, or not) while the iPad draws on, on the left of the
        // screen, a screen refresh at a time: all of it waits in the link.
        queue.setTimerLateness(c.lateness);
        const std::size_t stall = sink->entries().size();
        const uint64_t frames = c.stall / (16 * ms);
        for (uint64_t i = 0; i < frames; ++i) {
            frame(0.15f + 0.3f * static_cast<float>(i) / static_cast<float>(frames));
            queue.standStill(16 * ms);
        }
        queue.runReady();
        queue.setTimerLateness(0);
        const auto letGo = postedSince(stall);
        ASSERT_EQ(letGo.size(), 2u);
        EXPECT_EQ(letGo[0].first, Action::up);
        EXPECT_EQ(letGo[1].first, Action::proximityExit);

        // The touch goes on, on the right of the screen: the next stroke, and none of what
        // waited.
        const std::size_t fresh = sink->entries().size();
        for (int i = 0; i < 10; ++i) {
            frame(0.6f + 0.01f * static_cast<float>(i));
            queue.runReady();
            advance(16 * ms);
        }
        send([&] { return iPad.pen(Kind::lift, 0.7f, 0.5f); });
        const auto next = postedSince(fresh);
        ASSERT_GE(next.size(), 5u);
        EXPECT_EQ(next[0].first, Action::proximityEnter);
        EXPECT_EQ(next[1].first, Action::down);
        EXPECT_TRUE(std::all_of(next.begin() + 2, next.end() - 1,
                                [](const auto& posted) { return posted.first == Action::drag; }));
        EXPECT_EQ(next.back().first, Action::up);
        EXPECT_TRUE(std::all_of(next.begin(), next.end(),
                                [&](const auto& posted) { return posted.second > middle; }));
        EXPECT_EQ(count(Action::down), before + 2);
        // In the public lines too: a program that keeps only those says it as the probe does.
        for (const auto& all : {logs(), diagnostics()}) {
            EXPECT_EQ(std::count_if(all.begin(), all.end(),
                                    [](const std::string& line) {
                                        return line.find(" pen samples held up while this "
                                                         "computer stood still were not drawn") !=
                                               std::string::npos;
                                    }),
                      &c - cases + 1);
        }

        send([&] { return iPad.pen(Kind::exitProximity, 0.9f, 0.5f); });
        advance(1000 * ms);
    }
}

// A stall of this computer that covers the lift: the rest of the stroke, its lift and the pen
// leaving wait in the link. The held-up line is said once that has been read, a moment after the
// let-go, not with the next stroke; and the next stroke, whenever it comes, is drawn whole.
TEST_F(CableReceiver, AStallThatCoversTheLiftIsSaidAtTheLetGo) {
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    connect(iPad);
    ASSERT_TRUE(iPad.isEstablished());
    const auto frame = [&](float x) {
        on([&] {
            for (int i = 0; i < 4; ++i)
                ASSERT_TRUE(
                    iPad.pen(Kind::contact, x + 0.0001f * static_cast<float>(i), 0.5f, 0.6f));
        });
    };
    const auto heldUpLines = [&] {
        const auto all = diagnostics();
        return std::count_if(all.begin(), all.end(), [](const std::string& line) {
            return line.starts_with("USB: ") &&
                   line.find(" held up while this computer stood still ") != std::string::npos;
        });
    };
    const struct {
        const char* name;
        uint64_t stall;
        uint64_t lateness;
        uint64_t nextStrokeAfter;
    } cases[] = {
        {"0.7 s, lets go, then reads", 700 * ms, 0, 250 * ms},
        {"0.7 s, reads, then lets go", 700 * ms, 20'000 * ms, 250 * ms},
        {"10 s, lets go, then reads", 10'000 * ms, 0, 250 * ms},
        {"0.7 s, the next stroke at once", 700 * ms, 0, 60 * ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto linesBefore = heldUpLines();
        send([&] { return iPad.pen(Kind::hover, 0.1f, 0.5f); });
        for (int i = 0; i < 5; ++i) {
            frame(0.1f + 0.01f * static_cast<float>(i));
            advance(16 * ms);
        }
        ASSERT_EQ(actions().back(), Action::drag);

        // The stroke ends while the receiver stands still.
        queue.setTimerLateness(c.lateness);
        const uint64_t frames = c.stall / (16 * ms);
        for (uint64_t i = 0; i < frames; ++i) {
            if (i < frames / 2) frame(0.2f + 0.01f * static_cast<float>(i % 20));
            if (i == frames / 2) {
                on([&] {
                    ASSERT_TRUE(iPad.pen(Kind::lift, 0.3f, 0.5f));
                    ASSERT_TRUE(iPad.pen(Kind::exitProximity, 0.3f, 0.5f));
                });
            }
            queue.standStill(16 * ms);
        }
        queue.runReady();
        queue.setTimerLateness(0);
        ASSERT_EQ(actions().back(), Action::proximityExit);
        advance(c.nextStrokeAfter);
        if (c.nextStrokeAfter > PenBacklog::readNanos + TabletReceiver::tenthSecond)
            EXPECT_EQ(heldUpLines(), linesBefore + 1) << "said a moment after the let-go";

        const std::size_t next = sink->entries().size();
        send([&] { return iPad.pen(Kind::hover, 0.6f, 0.5f); });
        frame(0.6f);
        send([&] { return iPad.pen(Kind::lift, 0.6f, 0.5f); });
        send([&] { return iPad.pen(Kind::exitProximity, 0.6f, 0.5f); });
        std::vector<Action> drawn;
        for (std::size_t i = next; i < sink->entries().size(); ++i) {
            const auto& entry = sink->entries()[i];
            const auto* event = std::get_if<probe::ProbeEvent>(&entry.input);
            if (event && entry.outcome == probe::RecordingEventSink::Outcome::posted)
                drawn.push_back(event->action);
        }
        EXPECT_EQ(drawn, (std::vector<Action>{Action::proximityEnter, Action::hover, Action::down,
                                              Action::drag, Action::drag, Action::drag, Action::up,
                                              Action::proximityExit}));
        EXPECT_EQ(heldUpLines(), linesBefore + 1) << "said once";
        advance(1'000 * ms);
    }
}

// The queue's thread keeps looking for the pen's next sample only while samples come in bursts,
// for twice the gap inside them; at the Pencil's own pace, and once the pen has left, nothing keeps
// it from sleeping when no sample comes.
TEST_F(CableReceiver, TheQueueLooksForThePensNextSampleOnlyWhileSamplesComeInBursts) {
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    connect(iPad);
    ASSERT_TRUE(iPad.isEstablished());
    const auto hover = [&] { send([&] { return iPad.pen(Kind::hover, 0.5f, 0.5f); }); };
    constexpr uint64_t us = 1'000;
    // A sample every 4 ms.
    for (int i = 0; i < 40; ++i) {
        hover();
        ASSERT_EQ(queue.pollingUntil(), 0u) << "sample " << i;
        advance(4 * ms);
    }
    // Pairs 60 us apart, 8 ms from one pair to the next: once half of the last 16 samples came
    // close behind the one before, every sample looks for the next for 120 us.
    for (int pair = 0; pair < 8; ++pair) {
        hover();
        advance(60 * us);
        hover();
        advance(8 * ms);
    }
    for (int i = 0; i < 2; ++i) {
        hover();
        EXPECT_EQ(queue.pollingUntil(), queue.now() + 120 * us);
        advance(60 * us);
    }
    // Back at the pen's own pace, the looking ends as the bursts leave the last 16 samples.
    for (int i = 0; i < 2; ++i) {
        advance(4 * ms);
        hover();
    }
    EXPECT_EQ(queue.pollingUntil(), 0u);

    for (int pair = 0; pair < 8; ++pair) {
        hover();
        advance(60 * us);
        hover();
        advance(8 * ms);
    }
    hover();
    ASSERT_NE(queue.pollingUntil(), 0u);
    send([&] { return iPad.pen(Kind::exitProximity, 0.5f, 0.5f); });
    ASSERT_EQ(actions().back(), Action::proximityExit);
    EXPECT_EQ(queue.pollingUntil(), 0u);
}

TEST_F(CableReceiver, AStrokeFromATrustedIPadArrivesAsTabletEventsInOrder) {
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    connect(iPad);
    ASSERT_TRUE(iPad.isEstablished());
    const usb::UsbLinkID link = onlyLink();
    EXPECT_TRUE(logged("USB: " + link.description() + " is up; verifying the iPad's identity."));
    EXPECT_TRUE(diagnosed("usb: device 1 verified both ways; cable admitted"));
    EXPECT_TRUE(logged("iPad connected over USB: \"Test iPad\" " + iPad.fingerprint().shortText() +
                       " (identity verified)."));

    send([&] { return iPad.stroke(0.1f, 0.2f, 0.8f, 0.6f, 6); });
    const std::vector<Action> expected = {
        Action::proximityEnter, Action::hover, Action::down, Action::drag, Action::drag,
        Action::drag,           Action::drag,  Action::drag, Action::up,   Action::hover,
        Action::proximityExit};
    EXPECT_EQ(actions(), expected);
    EXPECT_TRUE(logged("Controller: " + link.description()));
    EXPECT_TRUE(diagnosed("controller: USB"));

    // Every cable pen packet is logged as it arrives and timed from arrival to post.
    EXPECT_EQ(receiver->penArrivals()->arrivals(0).size(), 10u);
    advance(500 * ms);
    const ReceiverStatus& status = receiver->status();
    EXPECT_EQ(status.packets, 10);
    EXPECT_EQ(status.timing.receiveToPost.total, 10u);
    ASSERT_TRUE(status.controller);
    EXPECT_EQ(status.controller->route, ReceiverRoute::usb);
    EXPECT_EQ(status.links, 1);
    EXPECT_EQ(status.usbDevices, 1);
    EXPECT_EQ(status.usb, ReceiverStatus::Transport::ready());
    EXPECT_EQ(status.pen, ReceiverStatus::Pen::away);
}

// On Linux usbmuxd runs only while an Apple device is plugged in. The cable waits for it however
// long that takes, says so once rather than at every retry, and comes up as soon as the daemon's
// socket appears in its folder.
TEST_F(CableReceiver, WaitsForUsbmuxdAsLongAsItTakesAndSaysSoOnce) {
    const std::string waiting = "USB: waiting for usbmuxd (it starts when an iPad is plugged in)";
    const auto saidWaiting = [&] {
        const auto all = logs();
        return std::count(all.begin(), all.end(), waiting);
    };
    usbmuxd.shutDown();
    start();
    advance(360'000 * ms);
    EXPECT_EQ(receiver->status().usb, ReceiverStatus::Transport::waiting("usbmuxd"));
    EXPECT_EQ(saidWaiting(), 1);
    // What the app and the tool see is the published record, not the live one.
    const ReceiverEvent::Status* last = nullptr;
    for (const auto& event : events)
        if (const auto* status = std::get_if<ReceiverEvent::Status>(&event.value)) last = status;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->status.usb, ReceiverStatus::Transport::waiting("usbmuxd"));

    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    usbmuxd.restart();
    folderWatchers.change(usbmuxd.folder());
    connect(iPad);
    EXPECT_TRUE(iPad.isEstablished());
    EXPECT_EQ(receiver->status().usb, ReceiverStatus::Transport::ready());

    // The last iPad leaves and the daemon with it: said once more, for this absence.
    iPad.unplug();
    usbmuxd.shutDown();
    advance(60'000 * ms);
    EXPECT_EQ(receiver->status().usb, ReceiverStatus::Transport::waiting("usbmuxd"));
    EXPECT_EQ(saidWaiting(), 2);
}

// How the iPad goes away in the middle of a stroke.
enum class Gone { detached, socketClosed };

class Unplugging : public CableReceiver, public ::testing::WithParamInterface<Gone> {};

TEST_P(Unplugging, MidStrokeReleasesThePenAndHeldModifiersAtOnceAndEndsDisplayMode) {
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    connect(iPad);
    const usb::UsbLinkID link = onlyLink();
    using Modifier = probe::ModifierKey;
    const probe::SpikeCommand hold{probe::SpikeCommand::HoldModifiers{
        protocol::KeyModifiers::shift | protocol::KeyModifiers::control, true}};
    send([&] { return iPad.send(hold.encode()); });
    ASSERT_EQ(modifierPosts(), (std::vector<std::pair<Modifier::Value, bool>>{
                                   {Modifier::control, true}, {Modifier::shift, true}}));
    send([&] { return iPad.pen(Kind::hover, 0.3f, 0.3f); });
    send([&] { return iPad.pen(Kind::contact, 0.3f, 0.3f, 0.5f); });
    send([&] { return iPad.pen(Kind::contact, 0.35f, 0.32f, 0.6f); });
    ASSERT_EQ(count(Action::down), 1u);
    ASSERT_EQ(count(Action::up), 0u);

    const uint64_t pulled = queue.now();
    on([&] { GetParam() == Gone::detached ? iPad.unplug() : iPad.hangUp(); });
    uint64_t released = 0;
    for (int i = 0; i < 40 && !released; ++i) {
        queue.runReady();
        if (count(Action::up) == 1 && count(Action::proximityExit) == 1) released = queue.now();
        if (!released) advance(10 * ms);
    }
    ASSERT_NE(released, 0u) << "the pen stayed down";
    EXPECT_LE(released - pulled, 350 * ms);
    const auto modifiers = modifierPosts();
    EXPECT_EQ(std::count(modifiers.begin(), modifiers.end(), std::pair{Modifier::control, false}),
              1);
    EXPECT_EQ(std::count(modifiers.begin(), modifiers.end(), std::pair{Modifier::shift, false}), 1);
    EXPECT_TRUE(logged("USB link closed: pen lifted and out of proximity."));
    EXPECT_TRUE(receiver->core().arbiter().endpoints().empty());
    const DisplayLinkEvent closed{
        DisplayLinkEvent::Closed{DisplayEndpoint{ReceiverEndpoint::usb(link)}}};
    const auto display = displayEvents();
    EXPECT_NE(std::find(display.begin(), display.end(), closed), display.end());
}

INSTANTIATE_TEST_SUITE_P(Cable, Unplugging, ::testing::Values(Gone::detached, Gone::socketClosed));

TEST_F(CableReceiver, AnIPadThatComesBackIsAdmittedAgainWithoutARestart) {
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    connect(iPad);
    const usb::UsbLinkID first = onlyLink();
    send([&] { return iPad.stroke(0.2f, 0.2f, 0.4f, 0.4f, 3); });
    on([&] { iPad.unplug(); });
    advance(100 * ms);
    EXPECT_TRUE(receiver->cables().links().empty());

    sink->clear();
    connect(iPad);
    ASSERT_TRUE(iPad.isEstablished());
    const usb::UsbLinkID second = onlyLink();
    EXPECT_NE(second, first);
    send([&] { return iPad.stroke(0.2f, 0.2f, 0.4f, 0.4f, 3); });
    EXPECT_EQ(count(Action::down), 1u);
    EXPECT_EQ(count(Action::proximityExit), 1u);
}

// One way for an iPad to misbehave, and the close it must cause.
struct Misbehaviour {
    const char* name;
    ipadsim::SimulatedIPad::Options options;
    // What the iPad does once established (nothing for the failures before the proof), and how
    // many of its payloads may legitimately reach the pen input core.
    std::function<bool(ipadsim::SimulatedIPad&)> act;
    int64_t legitimate;
    const char* text;
    // What the simulated iPad tells its user when the Mac closes the link.
    const char* said;
};

class Refusing : public CableReceiver, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(Refusing, ClosesTheLinkAndPostsNothingOfIt) {
    const Misbehaviour& bad = GetParam();
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, bad.options);
    std::vector<std::string> notes;
    iPad.onNote = [&notes](const std::string& line) { notes.push_back(line); };
    trustBothWays(iPad);
    iPad.plugIn();
    for (int i = 0; i < 6; ++i)
        advance(50 * ms);
    std::optional<usb::UsbLinkID> link;
    if (bad.act) {
        ASSERT_TRUE(iPad.isEstablished());
        link = onlyLink();
        send([&] { return bad.act(iPad); });
    }
    advance(50 * ms);

    EXPECT_EQ(receiver->core().stats().received, bad.legitimate);
    EXPECT_EQ(count(Action::down), 0u);
    EXPECT_TRUE(receiver->cables().links().empty()) << "the link is closed";
    const std::string closedLine = "closed: " + std::string(bad.text) + ".";
    const auto all = logs();
    EXPECT_NE(std::find_if(all.begin(), all.end(),
                           [&](const std::string& line) {
                               return line.starts_with("USB: USB device 1 #") &&
                                      line.ends_with(closedLine);
                           }),
              all.end())
        << "no log line ending with " << closedLine;
    EXPECT_TRUE(diagnosed("usb: device 1 link refused (" + std::string(bad.text) + ")"));
    EXPECT_FALSE(receiver->core().arbiter().active());
    advance(50 * ms);
    EXPECT_EQ(notes, std::vector<std::string>{std::string("closed: the computer closed the cable "
                                                          "link: ") +
                                              bad.said});
}

std::vector<uint8_t> hover(ipadsim::SimulatedIPad& iPad) {
    return iPad.nextPacket(Kind::hover, 0.5f, 0.5f, 0, 0, 0).encode();
}

INSTANTIATE_TEST_SUITE_P(
    Cable, Refusing,
    ::testing::Values(
        Misbehaviour{
            "forgedProof",
            {.forgeProof = true},
            nullptr,
            0,
            "its identity proof did not verify",
            "this iPad proved itself with a key other than the one it named (--forge-proof), "
            "which the computer refuses"},
        Misbehaviour{"inputBeforeProof",
                     {.inputBeforeProof = true},
                     nullptr,
                     0,
                     "it sent input before proving its identity",
                     "this iPad sent a pen packet before proving itself (--input-before-proof), "
                     "which the computer refuses"},
        Misbehaviour{"replayedFrame",
                     {},
                     [](ipadsim::SimulatedIPad& iPad) {
                         return iPad.send(hover(iPad)) && iPad.replayLastFrame();
                     },
                     1,
                     "a frame was replayed or out of order",
                     "the computer's log says why"},
        Misbehaviour{"reorderedFrames",
                     {},
                     [](ipadsim::SimulatedIPad& iPad) {
                         const auto first = hover(iPad);
                         const auto second = hover(iPad);
                         return iPad.sendReordered(first, second);
                     },
                     0,
                     "a frame was replayed or out of order",
                     "the computer's log says why"},
        Misbehaviour{"flippedBit",
                     {},
                     [](ipadsim::SimulatedIPad& iPad) { return iPad.sendFlipped(hover(iPad), 77); },
                     0,
                     "a frame failed authentication (altered or injected)",
                     "the computer's log says why"}),
    [](const ::testing::TestParamInfo<Misbehaviour>& info) { return info.param.name; });

TEST_F(CableReceiver, TwoIPadsOnTheCableTakeTurnsAsTheArbiterSays) {
    start();
    ipadsim::SimulatedIPad first(queue, usbmuxd, {.deviceID = 1, .label = "First iPad"});
    ipadsim::SimulatedIPad second(queue, usbmuxd, {.deviceID = 2, .label = "Second iPad"});
    trustBothWays(first);
    trustBothWays(second);
    connect(first);
    connect(second);
    ASSERT_TRUE(first.isEstablished());
    ASSERT_TRUE(second.isEstablished());
    ASSERT_EQ(receiver->cables().links().size(), 2u);

    send([&] { return first.pen(Kind::hover, 0.2f, 0.2f); });
    send([&] { return first.pen(Kind::contact, 0.2f, 0.2f, 0.5f); });
    // The second iPad is ignored while the first draws.
    send([&] { return second.pen(Kind::contact, 0.7f, 0.7f, 0.5f); });
    EXPECT_EQ(count(Action::down), 1u);
    ASSERT_TRUE(receiver->core().arbiter().active());
    EXPECT_EQ(receiver->core().arbiter().active()->usbLink()->deviceID, 1);

    // Once the first has been quiet for the takeover time, the second takes the pen over.
    send([&] { return first.pen(Kind::lift, 0.2f, 0.2f); });
    advance(1100 * ms);
    send([&] { return second.pen(Kind::hover, 0.7f, 0.7f); });
    ASSERT_TRUE(receiver->core().arbiter().active());
    EXPECT_EQ(receiver->core().arbiter().active()->usbLink()->deviceID, 2);
    const auto all = logs();
    EXPECT_NE(std::find_if(all.begin(), all.end(),
                           [](const std::string& line) {
                               return line.starts_with("Controller switched to USB device 2 #");
                           }),
              all.end());
}

// How the cable route is stopped while an iPad draws on it.
enum class Stopping { stop, suspend, reconfigure };

class StoppingUsb : public CableReceiver, public ::testing::WithParamInterface<Stopping> {};

TEST_P(StoppingUsb, ClosesEveryCableEndpointInTheCore) {
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    connect(iPad);
    const usb::UsbLinkID link = onlyLink();
    send([&] { return iPad.pen(Kind::hover, 0.3f, 0.3f); });
    send([&] { return iPad.pen(Kind::contact, 0.3f, 0.3f, 0.5f); });
    ASSERT_TRUE(receiver->core().arbiter().active());

    switch (GetParam()) {
    case Stopping::stop: on([&] { receiver->stop(); }); break;
    case Stopping::suspend: (void)receiver->suspend(framing::MacAway::Reason::asleep); break;
    case Stopping::reconfigure: {
        auto config = receiver->configuration();
        config.usbAnyProduct = true;
        on([&] { receiver->updateConfiguration(config); });
        break;
    }
    }
    // Whatever the iPad held is down, the core tracks no cable endpoint, and Display mode on that
    // cable is told it closed.
    EXPECT_EQ(count(Action::up), 1u);
    EXPECT_EQ(count(Action::proximityExit), 1u);
    EXPECT_FALSE(receiver->core().arbiter().active());
    EXPECT_TRUE(receiver->core().arbiter().endpoints().empty());
    EXPECT_TRUE(receiver->cables().links().empty());
    const DisplayLinkEvent closed{
        DisplayLinkEvent::Closed{DisplayEndpoint{ReceiverEndpoint::usb(link)}}};
    const auto display = displayEvents();
    EXPECT_EQ(std::count(display.begin(), display.end(), closed), 1);
    if (GetParam() == Stopping::reconfigure) {
        EXPECT_TRUE(logged("USB stopped: pen lifted and out of proximity."));
        // The route comes back under the new settings and the iPad with it.
        for (int i = 0; i < 20 && !iPad.isEstablished(); ++i)
            advance(50 * ms);
        EXPECT_TRUE(iPad.isEstablished());
    }
}

INSTANTIATE_TEST_SUITE_P(Cable, StoppingUsb,
                         ::testing::Values(Stopping::stop, Stopping::suspend,
                                           Stopping::reconfigure));

// A paired iPad plugged in: every status published on its way in says it is being checked
// (connecting, then proving itself) until it is connected, so no window calls it "found" (Stylora
// not open) or "not paired" for the milliseconds its proof takes.
TEST_F(CableReceiver, APairedIPadIsPublishedAsCheckedUntilItIsConnected) {
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    events.clear();
    connect(iPad);
    ASSERT_TRUE(iPad.isEstablished());
    bool connecting = false, checking = false;
    for (const auto& event : events) {
        const auto* published = std::get_if<ReceiverEvent::Status>(&event.value);
        if (!published) continue;
        const ReceiverStatus& s = published->status;
        connecting = connecting || s.cableConnecting > 0;
        checking = checking || s.cableChecking > 0;
        // Every iPad on the cable is connected or still being checked.
        EXPECT_EQ(s.usbDevices, s.cableConnecting + s.cableChecking + s.trustedLinks);
        EXPECT_EQ(s.links - s.trustedLinks, s.cableChecking);
    }
    EXPECT_TRUE(connecting);
    EXPECT_TRUE(checking);
    EXPECT_EQ(receiver->status().cableConnecting, 0);
    EXPECT_EQ(receiver->status().cableChecking, 0);
}

TEST_F(CableReceiver, AnIPadThisMacHasNotPairedIsOfferedAndPairedByTheOwner) {
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    iPad.trustMac(receiver->identity()->fingerprint(), "Studio Mac");
    connect(iPad);
    EXPECT_FALSE(iPad.isEstablished());
    const usb::UsbLinkID link = onlyLink();
    EXPECT_TRUE(logged("USB: " + link.description() + " proved the key of \"Test iPad\" " +
                       iPad.fingerprint().shortText() + ", which this computer has not paired."));
    EXPECT_TRUE(logged("Pair this iPad to use it: Settings › iPad shows \"Test iPad\" with Pair."));
    EXPECT_TRUE(diagnosed(
        "usb: device 1 the iPad proved a key this computer has not paired; Pair offered"));
    ASSERT_TRUE(receiver->status().cableOffer);
    EXPECT_EQ(receiver->status().cableOffer->fingerprintHex, iPad.fingerprint().hex());
    // The link is open but its iPad is not trusted: the windows must not call it connected. It
    // is known to wait for its user, no longer being checked.
    EXPECT_EQ(receiver->status().links, 1);
    EXPECT_EQ(receiver->status().trustedLinks, 0);
    EXPECT_EQ(receiver->status().cableChecking, 0);
    EXPECT_EQ(receiver->status().cableConnecting, 0);

    // Nothing flows before the owner pairs.
    EXPECT_FALSE(iPad.pen(Kind::hover, 0.5f, 0.5f));
    on([&] { receiver->pairCableOffer(iPad.fingerprint().hex()); });
    queue.runReady();
    EXPECT_TRUE(logged("Paired over USB: \"Test iPad\" " + iPad.fingerprint().shortText() +
                       " may now use the cable and Wi-Fi."));
    ASSERT_TRUE(iPad.isEstablished());
    EXPECT_FALSE(receiver->status().cableOffer);
    EXPECT_EQ(receiver->status().trustedLinks, 1);
    send([&] { return iPad.stroke(0.2f, 0.2f, 0.3f, 0.3f, 2); });
    EXPECT_EQ(count(Action::down), 1u);
}

// A yes the trusted list cannot keep (the data folder's disk is full): the log, the diagnostics
// and the status say so in words, the list is as it was, and the iPad is not let in. The status
// says it until the iPad is unplugged; plugged in again once there is room, it is asked about
// again and pairs.
TEST_F(CableReceiver, APairingTheListCannotStoreIsSaidAndNothingOfItIsKept) {
    secrets->setFolder("/data/vellox");
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    iPad.trustMac(receiver->identity()->fingerprint(), "Studio Mac");
    connect(iPad);
    ASSERT_TRUE(receiver->status().cableOffer);

    secrets->failNext(platform::MemorySecretStore::Operation::save, ENOSPC);
    on([&] { receiver->pairCableOffer(iPad.fingerprint().hex()); });
    queue.runReady();
    EXPECT_TRUE(logged("USB pairing failed: the trusted-iPad list could not be stored (no space "
                       "left on the device)"));
    EXPECT_TRUE(diagnosed("usb: could not pair an iPad: the trusted-iPad list could not be stored "
                          "(no space left on the device)"));
    // Where it is said, it names the folder and what to do: free space, then plug in again.
    EXPECT_EQ(receiver->status().pairingFailure,
              "Could not pair \"Test iPad\": the trusted-iPad list could not be stored in "
              "/data/vellox (no space left on the device). Free some space on its disk, then "
              "unplug the iPad and plug it in again.");
    EXPECT_FALSE(iPad.isEstablished());
    EXPECT_TRUE(receiver->status().trustedIPads.empty());
    EXPECT_FALSE(receiver->trust()->isTrusted(iPad.fingerprint()));
    EXPECT_FALSE(
        secrets->find(MacLinkKeychain::trustService, configuration().keychain.trustAccount));

    advance(600 * ms);
    EXPECT_TRUE(receiver->status().pairingFailure) << "kept while its iPad is there";
    on([&] { iPad.unplug(); });
    advance(100 * ms);
    EXPECT_FALSE(receiver->status().pairingFailure) << "gone with its iPad";
    connect(iPad);
    ASSERT_TRUE(receiver->status().cableOffer);
    on([&] { receiver->pairCableOffer(iPad.fingerprint().hex()); });
    queue.runReady();
    EXPECT_TRUE(iPad.isEstablished());
    EXPECT_TRUE(receiver->trust()->isTrusted(iPad.fingerprint()));
}

// An iPad refused until the cable gave up on it, because this computer had nothing to verify it
// with (a damaged trusted-iPad list or link identity): Forget all iPads mends that and takes those
// refusals back, so the iPad is offered for pairing at once, without a re-plug. An iPad refused
// for its own doing still waits for one, and the status says so. The public line of each refusal
// names the one that is missing.
TEST_F(CableReceiver, RefusalsATrustChangeExplainsAreTakenBackAndTheRestWaitForARePlug) {
    const std::string label = MacLinkKeychain::companion.identityLabel;
    const std::vector<uint8_t> garbage{0x30, 0x00};
    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* refused;
    };
    const Case cases[] = {
        {"trusted-iPad list",
         [&] {
             ASSERT_TRUE(secrets->update(MacLinkKeychain::trustService,
                                         configuration().keychain.trustAccount, garbage) ||
                         secrets->add(MacLinkKeychain::trustService,
                                      configuration().keychain.trustAccount, garbage));
         },
         "usb: device 1 link refused (this computer's trusted-iPad list is unavailable)"},
        {"link identity", [&] { ASSERT_TRUE(secrets->update(label, "certificate", garbage)); },
         "usb: device 1 link refused (this computer has no link identity)"},
    };
    const auto until = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 300 && !done(); ++i)
            advance(100 * ms);
        return done();
    };
    const std::string gaveUp = "USB: device 1: refused 5 times; giving up until it is plugged in "
                               "again";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (receiver) on([&] { receiver->shutdown(); });
        receiver.reset();
        secrets = std::make_shared<platform::MemorySecretStore>();
        start();
        on([&] { receiver->shutdown(); });
        c.damage();
        receiver.reset();
        events.clear();
        start();
        ASSERT_TRUE(receiver->status().trustProblem);

        ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
        iPad.plugIn();
        ASSERT_TRUE(until([&] { return receiver->status().usbDevicesGivenUp == 1; }));
        EXPECT_TRUE(logged(gaveUp));
        EXPECT_TRUE(diagnosed(c.refused));
        EXPECT_EQ(receiver->status().usbDevices, 1);

        on([&] { receiver->forgetAllIPads(); });
        ASSERT_TRUE(until([&] { return receiver->status().cableOffer.has_value(); }));
        EXPECT_EQ(receiver->status().cableOffer->fingerprintHex, iPad.fingerprint().hex());
        EXPECT_EQ(receiver->status().usbDevicesGivenUp, 0);
        on([&] { iPad.unplug(); });
        queue.runReady();
    }

    // An iPad whose proof never verifies is given up on; a trust change does not explain that.
    ipadsim::SimulatedIPad forger(queue, usbmuxd, {.deviceID = 2, .forgeProof = true});
    forger.plugIn();
    ASSERT_TRUE(until([&] { return receiver->status().usbDevicesGivenUp == 1; }));
    on([&] { receiver->forgetAllIPads(); });
    advance(5000 * ms);
    EXPECT_EQ(receiver->status().usbDevicesGivenUp, 1);
    EXPECT_EQ(receiver->status().links, 0);
    on([&] { forger.unplug(); });
    queue.runReady();
    EXPECT_EQ(receiver->status().usbDevicesGivenUp, 0);
}

TEST_F(CableReceiver, AnIPadThatHasNotPairedThisMacWaitsForItsUser) {
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    on([&] { (void)receiver->trust()->pinWired(iPad.fingerprint(), "Test iPad", false); });
    connect(iPad);
    EXPECT_FALSE(iPad.isEstablished());
    EXPECT_TRUE(
        logged("USB: the iPad has not paired this computer yet; it shows Pair on its screen."));
    EXPECT_TRUE(diagnosed("usb: device 1 the iPad has not paired this computer yet"));
    EXPECT_EQ(iPad.provenMac(), receiver->identity()->fingerprint());

    on([&] { ASSERT_TRUE(iPad.pair()); });
    queue.runReady();
    EXPECT_TRUE(iPad.isEstablished());
    EXPECT_TRUE(diagnosed("usb: device 1 verified both ways; cable admitted"));
}

TEST_F(CableReceiver, TypedTextIsAnsweredFirstThenPacedAndOnlyItsLengthIsLogged) {
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    connect(iPad);
    const usb::UsbLinkID link = onlyLink();
    send([&] { return iPad.pen(Kind::hover, 0.5f, 0.5f); });
    send([&] { return iPad.type(7, "hello there"); });
    ASSERT_FALSE(iPad.received().empty());
    const framing::TypeTextResult typing{7, framing::TypeTextResult::Outcome::typing};
    EXPECT_EQ(iPad.received().back(), typing.encode());
    EXPECT_TRUE(logged("Typing 11 characters from " + link.description() + "."));
    for (const std::string& line : logs())
        EXPECT_EQ(line.find("hello"), std::string::npos);

    advance(300 * ms);
    const auto typed =
        std::count_if(sink->entries().begin(), sink->entries().end(), [](const auto& e) {
            return std::holds_alternative<probe::TypingStroke>(e.input);
        });
    EXPECT_GT(typed, 0);
}

TEST_F(CableReceiver, WithoutALockStateEveryTextIsInterruptedAndTheLogSaysWhyOnce) {
    session = platform::LoginSessionState{std::nullopt, true};  // no logind
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    connect(iPad);
    send([&] { return iPad.pen(Kind::hover, 0.5f, 0.5f); });
    using Outcome = framing::TypeTextResult::Outcome;
    for (uint16_t id : {1, 2}) {
        send([&] { return iPad.type(id, "hi"); });
        advance(300 * ms);
        const std::vector<std::vector<uint8_t>> answers(iPad.received().end() - 2,
                                                        iPad.received().end());
        EXPECT_EQ(answers, (std::vector<std::vector<uint8_t>>{
                               framing::TypeTextResult{id, Outcome::typing}.encode(),
                               framing::TypeTextResult{id, Outcome::interrupted}.encode()}));
    }
    const auto all = logs();
    EXPECT_EQ(std::count(all.begin(), all.end(),
                         "Typing refused: this session does not report whether its screen is "
                         "locked (logind does not say)."),
              1);
    EXPECT_TRUE(std::none_of(sink->entries().begin(), sink->entries().end(), [](const auto& e) {
        return std::holds_alternative<probe::TypingStroke>(e.input);
    }));
    // The status carries the reason for the windows until the session reports its lock state.
    EXPECT_EQ(receiver->status().typingRefused,
              "this session does not report whether its screen is locked (logind does not say)");
    session = platform::LoginSessionState{false, true};
    send([&] { return iPad.type(3, "ok"); });
    advance(300 * ms);
    EXPECT_EQ(receiver->status().typingRefused, std::nullopt);
    // A locked screen is a reason the session gives: the line says it.
    advance(1000 * ms);
    session = platform::LoginSessionState{true, true};
    send([&] { return iPad.type(4, "no"); });
    advance(300 * ms);
    // The interruption's line word for word, then the reason on a line of its own.
    const auto lines = logs();
    const auto early =
        std::find(lines.rbegin(), lines.rend(), "Typing stopped early (1 of the iPad's texts).");
    ASSERT_NE(early, lines.rend());
    ASSERT_NE(early, lines.rbegin());
    EXPECT_EQ(*std::prev(early), "Typing stopped because the screen is locked.");
}

TEST_F(CableReceiver, ATextTheSinkCannotTypeIsInterruptedAndTheLogSaysWhy) {
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    connect(iPad);
    send([&] { return iPad.pen(Kind::hover, 0.5f, 0.5f); });
    sink->throwFromNow("the keyboard layout \"us\" from the X server has no key for a character "
                       "of the text");
    send([&] { return iPad.type(9, "\u20AC"); });
    advance(300 * ms);
    EXPECT_EQ(iPad.received().back(),
              (framing::TypeTextResult{9, framing::TypeTextResult::Outcome::interrupted}.encode()));
    EXPECT_TRUE(logged("Typing stopped: the keyboard layout \"us\" from the X server has no key "
                       "for a character of the text."));
    EXPECT_TRUE(logged("Posting typing text failed."));

    // Posting works again: the status still names the latest failure, beside its count.
    sink->succeedFromNow();
    const int64_t posted = receiver->status().eventsPosted;
    send([&] { return iPad.stroke(0.2f, 0.2f, 0.3f, 0.3f, 2); });
    advance(600 * ms);
    EXPECT_GT(receiver->status().eventsPosted, posted);
    EXPECT_EQ(receiver->status().lastError, "Posting typing text failed");
}

}  // namespace

namespace {

// An iPad at rest on the cable, with the right to post announced by the owner, lets both ticks
// sleep; the next stroke wakes them and still has its quiet lift, held modifiers are still
// released 350 ms after the last hold, and a permission change reaches the gate when announced.
TEST_F(CableReceiver, AnIPadAtRestLetsTheTicksSleepAndWhatItHoldsIsStillReleasedOnTime) {
    start();
    on([&] { receiver->announcePostingPermissionChanges(); });
    queue.runReady();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    connect(iPad);
    ASSERT_TRUE(iPad.isEstablished());
    const auto asleep = [&] {
        bool tenth = true, half = true;
        on([&] {
            tenth = receiver->tenthSecondTickArmed();
            half = receiver->halfSecondTickArmed();
        });
        return !tenth && !half;
    };
    advance(2000 * ms);
    EXPECT_TRUE(asleep());

    send([&] { return iPad.pen(Kind::contact, 0.5f, 0.5f, 0.4f); });
    ASSERT_EQ(count(Action::down), 1u);
    EXPECT_FALSE(asleep());
    advance(400 * ms);
    EXPECT_EQ(count(Action::up), 1u);
    EXPECT_EQ(actions().back(), Action::proximityExit);
    const int64_t packets = receiver->status().packets;
    EXPECT_GE(packets, 1);
    advance(2000 * ms);
    EXPECT_TRUE(asleep());

    using Modifier = probe::ModifierKey;
    const probe::SpikeCommand hold{
        probe::SpikeCommand::HoldModifiers{protocol::KeyModifiers::shift, true}};
    send([&] { return iPad.send(hold.encode()); });
    ASSERT_EQ(modifierPosts(),
              (std::vector<std::pair<Modifier::Value, bool>>{{Modifier::shift, true}}));
    advance(300 * ms);
    EXPECT_EQ(modifierPosts().size(), 1u) << "released before its quiet time";
    advance(200 * ms);
    EXPECT_EQ(modifierPosts(), (std::vector<std::pair<Modifier::Value, bool>>{
                                   {Modifier::shift, true}, {Modifier::shift, false}}));
    advance(2000 * ms);
    EXPECT_TRUE(asleep());

    // Not asked while asleep: the owner's notice is what the gate follows.
    permission = false;
    advance(2000 * ms);
    EXPECT_TRUE(receiver->core().inputEnabled());
    on([&] { receiver->postingPermissionMayHaveChanged(); });
    queue.runReady();
    EXPECT_FALSE(receiver->core().inputEnabled());
    EXPECT_TRUE(logged("Input off (input access is off)."));

    // Forgetting the resting iPad still closes its link on the next tick.
    on([&] { receiver->forgetIPad(iPad.fingerprint().hex()); });
    advance(200 * ms);
    EXPECT_EQ(receiver->cables().count(), 0u);
}

}  // namespace

namespace {

// An announced right whose answer the owner's watch does not cover (XTest, whose X server can go
// without a word) is still asked on the housekeeping; once covered the receiver stops asking, and
// a notice that leaves it uncovered again wakes the asking.
TEST_F(CableReceiver, AnAnnouncedRightIsStillAskedWhileItsWatchDoesNotCoverIt) {
    start();
    bool covered = false;
    on([&] { receiver->announcePostingPermissionChanges([&covered] { return covered; }); });
    queue.runReady();
    permission = false;  // the X server went away
    advance(600 * ms);
    EXPECT_FALSE(receiver->core().inputEnabled());
    EXPECT_TRUE(logged("Input off (input access is off)."));

    permission = true;  // uinput now: covered by the watch, which tells
    covered = true;
    on([&] { receiver->postingPermissionMayHaveChanged(); });
    advance(100 * ms);
    EXPECT_TRUE(receiver->core().inputEnabled());
    advance(2000 * ms);
    permission = false;
    advance(2000 * ms);
    EXPECT_TRUE(receiver->core().inputEnabled()) << "asked though the watch covers it";

    covered = false;  // the watch says the node changed; XTest answers again
    permission = true;
    on([&] { receiver->postingPermissionMayHaveChanged(); });
    queue.runReady();
    permission = false;
    advance(600 * ms);
    EXPECT_FALSE(receiver->core().inputEnabled());
}

}  // namespace
