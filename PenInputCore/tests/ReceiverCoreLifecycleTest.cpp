/*
 * Checks what a receiver core gives up, and whom it tells, when endpoints fall silent or leave,
 * the pen changes hands, input is switched off or a post fails. The tests admit endpoints, send
 * them payloads under explicit timestamps, then end something through a tick, `endpointGone`,
 * `releaseAll` or a takeover. They judge the outcome by the returned release, the counters and the
 * typing interruptions, which wait in the core until taken. The last test replays one long script
 * with a different post throwing in each run and rebuilds the desktop's state from the posts that
 * went through.
 */
#include "PenInputCore/tests/ReceiverCoreFixture.h"

#include <set>

using namespace receiver_core_test;
using A_ = ProbeAction;

namespace {

// The endpoint table holds four, so filling it and then overflowing it takes two more names than
// the fixture offers.
const Endpoint D{'D'};
const Endpoint E{'E'};
// Timestamps count nanoseconds, so this is 1'000'000'000.
constexpr uint64_t second = 1000 * ms;

using Interruptions = std::vector<Core::TypingInterruption>;

}  // namespace

// Four admissions fill the table and the fifth has to push one out. The messages in between are
// timed so that neither admission order nor silence alone picks the right endpoint.
TEST_F(ReceiverCoreTest, AFullTableEvictsTheLongestSilentAndForgetsIt) {
    core.admit(A, t0, SpikeLinkRoute::wifi);
    core.admit(B, t0, SpikeLinkRoute::wifi);
    core.admit(C, t0 + 1 * ms, SpikeLinkRoute::wifi);
    core.admit(D, t0 + 2 * ms, SpikeLinkRoute::wifi);
    // The hover makes A the controller. A was last heard at 3 ms, the same as C, yet C is the one
    // to go.
    send(A, pen(Kind::hover, 1), t0 + 3 * ms);
    send(B, peerInfo(0), t0 + 3 * ms);
    send(C, peerInfo(0), t0 + 3 * ms);
    // The watch and the mapping, like the peer info before them, give C state in separate places,
    // so that the checks below can tell whether each was dropped.
    send(C, framing::MacAwayWatch{}.encode(), t0 + 3 * ms);
    send(C, mappingConfig(mapping::MappingMode::mouse, {1210, 834}).encode(), t0 + 3 * ms);
    // B was admitted before C and also spoke at 3 ms. This second message moves B to 4 ms and
    // leaves C as the longest silent.
    send(B, peerInfo(0), t0 + 4 * ms);
    send(D, peerInfo(0), t0 + 5 * ms);

    // C was heard from last at 3 ms, the earliest of the three that are not the controller.
    EXPECT_EQ(core.admit(E, t0 + 10 * ms, SpikeLinkRoute::wifi),
              (Core::Arbiter::Admission{Core::Arbiter::Admitted{C}}));
    EXPECT_FALSE(core.peerInfo(C));
    EXPECT_FALSE(core.mappingConfig(C));
    EXPECT_TRUE(core.awayWatchers().empty());
    EXPECT_TRUE(core.peerInfo(B));
}

// Each refused move breaks one condition while the others hold, so a refusal points at its own
// cause. A refused move must leave A in control, since the later steps go on using it.
TEST_F(ReceiverCoreTest, MovingThePenToAnotherPath) {
    core.admit(A, t0, SpikeLinkRoute::wifi);
    core.admit(B, t0, SpikeLinkRoute::wifi);
    // Sets the last sequence to 5, which makes 6 acceptable and 5 too old in the calls that
    // follow.
    send(A, pen(Kind::hover, 5), t0);
    EXPECT_FALSE(core.movePen(A, A, 6));
    EXPECT_FALSE(core.movePen(B, A, 6)) << "B does not hold the pen";
    EXPECT_FALSE(core.movePen(A, C, 6)) << "C is not tracked";
    EXPECT_FALSE(core.movePen(A, B, 5)) << "not newer than the last packet";
    // With the pen down at sequence 6, a move at 7 is new enough, so the stroke alone is what
    // refuses it.
    send(A, pen(Kind::contact, 6), t0 + 4 * ms);
    EXPECT_FALSE(core.movePen(A, B, 7)) << "never mid-stroke";
    send(A, pen(Kind::hover, 7), t0 + 8 * ms);

    // The hover at 7 ended the stroke, and 8 is newer than 7, so now every condition is met.
    EXPECT_TRUE(core.movePen(A, B, 8));
    // The move takes control from A without giving it to B yet. B becomes active with its own
    // first pen packet.
    EXPECT_FALSE(core.arbiter().active());
    const auto result = std::get<Core::Pen>(send(B, pen(Kind::hover, 8), t0 + 12 * ms));
    ASSERT_TRUE(result.newSession);
    // A had already given up the pen, so B's new session replaces nobody, unlike a takeover.
    EXPECT_EQ(result.newSession->replacing, std::nullopt);
    EXPECT_EQ(core.arbiter().active(), B);
}

// Three departures in turn: an endpoint that only watched, one that holds a key, and the
// controller itself.
TEST_F(ReceiverCoreTest, AGoneEndpointIsForgottenAndItsOutputReleased) {
    core.admit(A, t0, SpikeLinkRoute::usb);
    core.admit(B, t0, SpikeLinkRoute::usb);
    core.admit(C, t0, SpikeLinkRoute::usb);
    send(A, pen(Kind::hover, 1), t0);
    send(A, typeText(1, "abc"), t0);
    send(B, framing::MacAwayWatch{}.encode(), t0);

    // Only a watcher: nothing to release.
    EXPECT_FALSE(core.endpointGone(B));
    EXPECT_TRUE(core.awayWatchers().empty());

    // C holds shift while A, the controller, is quiet; C leaves: everything is released, A's
    // queued text too, and A is told.
    send(C, holdModifiers(shift), t0 + second);
    ASSERT_EQ(core.keysOwner(), C);
    const auto keys = core.endpointGone(C);
    ASSERT_TRUE(keys);
    // The single key post is the release of shift.
    EXPECT_EQ(keys->keys.posted.size(), 1u);
    // The hover belongs to A, yet C's departure ends it: the release covers the whole desktop, not
    // just what the leaving endpoint held.
    EXPECT_EQ(keys->posted, std::vector<A_>{A_::proximityExit});
    EXPECT_FALSE(core.keysOwner());
    EXPECT_EQ(core.takeTypingInterruptions(), (Interruptions{{A, {1}}}));

    // The controller leaves with texts queued: nobody is left to tell.
    send(A, pen(Kind::hover, 2), t0 + 2 * second);
    send(A, typeText(2, "abc"), t0 + 2 * second);
    // Proves the text was really queued, so that the empty list of interruptions below means it
    // was dropped silently.
    ASSERT_TRUE(core.typer().isBusy());
    const auto release = core.endpointGone(A);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->posted, std::vector<A_>{A_::proximityExit});
    EXPECT_FALSE(core.typer().isBusy());
    EXPECT_TRUE(core.takeTypingInterruptions().empty());
    EXPECT_FALSE(core.arbiter().active());
}

// The silence limit is five seconds and inclusive: one nanosecond earlier A stays, at exactly five
// seconds it goes. B has been silent just as long but came over USB. Nothing was held, so neither
// tick carries a release.
TEST_F(ReceiverCoreTest, TickEvictsSilentWifiEndpointsOnly) {
    core.admit(A, t0, SpikeLinkRoute::wifi);
    core.admit(B, t0, SpikeLinkRoute::usb);
    EXPECT_EQ(core.tick(t0 + 5 * second - 1), (Core::Tick{{}, std::nullopt}));
    EXPECT_EQ(core.tick(t0 + 5 * second), (Core::Tick{{A}, std::nullopt}));
    EXPECT_EQ(core.arbiter().endpoints(), std::vector<Endpoint>{B});
}

// The quiet time is exclusive: at 350 ms the pen stays down, at 351 ms it is lifted. The pen goes
// up before it leaves proximity. A is on USB, so eviction plays no part.
TEST_F(ReceiverCoreTest, TickReleasesAPenLeftDownAfterItsQuietTime) {
    core.admit(A, t0, SpikeLinkRoute::usb);
    send(A, pen(Kind::contact, 1), t0);
    EXPECT_FALSE(core.tick(t0 + 350 * ms).release);
    const auto release = core.tick(t0 + 351 * ms).release;
    ASSERT_TRUE(release);
    EXPECT_EQ(release->posted, (std::vector<A_>{A_::up, A_::proximityExit}));
    EXPECT_FALSE(core.outputMayBeHeld());
}

TEST_F(ReceiverCoreTest, EvictionWhileHoldingKeysReleasesEverything) {
    core.admit(A, t0, SpikeLinkRoute::wifi);
    send(A, pen(Kind::hover, 1), t0);
    send(A, holdModifiers(shift), t0 + 10 * ms);
    send(A, holdKey(space), t0 + 50 * ms);
    // A was last heard at 50 ms, so this is the first instant at which it can be evicted. No tick
    // ran in between, so the hover and both keys are still held and come out in this one release.
    const auto tick = core.tick(t0 + 50 * ms + 5 * second);
    EXPECT_EQ(tick.evicted, std::vector<Endpoint>{A});
    ASSERT_TRUE(tick.release);
    EXPECT_EQ(tick.release->posted, std::vector<A_>{A_::proximityExit});
    EXPECT_EQ(tick.release->keys.posted.size(), 2u) << "space, then shift";
    EXPECT_FALSE(core.keysOwner());
    EXPECT_FALSE(core.outputMayBeHeld());
}

TEST_F(ReceiverCoreTest, EvictionWhileTypingReportsTheTextsItCutShort) {
    core.admit(A, t0, SpikeLinkRoute::wifi);
    core.admit(B, t0, SpikeLinkRoute::usb);
    send(A, pen(Kind::hover, 1), t0);
    // A has been quiet a second: B may type while A's pen still hovers.
    const auto typed = std::get<Core::TypeText>(send(B, typeText(21, "hello"), t0 + second));
    // The text must have been accepted, or there would be nothing for the eviction to cut short.
    ASSERT_EQ(typed.reply.outcome, Outcome::typing);

    // A goes silent and is evicted; the full release cuts B's texts short, and B is told.
    const auto tick = core.tick(t0 + 5 * second);
    EXPECT_EQ(tick.evicted, std::vector<Endpoint>{A});
    ASSERT_TRUE(tick.release);
    EXPECT_EQ(tick.release->posted, std::vector<A_>{A_::proximityExit});
    EXPECT_EQ(core.takeTypingInterruptions(), (Interruptions{{B, {21}}}));
    EXPECT_EQ(core.stats().textsInterrupted, 1);

    // An evicted typing owner's own texts are dropped without a word: nobody is left to tell.
    core.admit(C, t0 + 6 * second, SpikeLinkRoute::wifi);
    send(C, typeText(30, "bye"), t0 + 6 * second);
    EXPECT_EQ(core.typingOwner(), C);
    EXPECT_EQ(core.tick(t0 + 11 * second).evicted, std::vector<Endpoint>{C});
    EXPECT_FALSE(core.typer().isBusy());
    EXPECT_TRUE(core.takeTypingInterruptions().empty());
}

// Cuts texts short three times, by a takeover, by switching input off and by a full release, and
// takes nothing until the end.
TEST_F(ReceiverCoreTest, EveryInterruptionIsKeptUntilTaken) {
    core.admit(A, t0, SpikeLinkRoute::wifi);
    core.admit(B, t0, SpikeLinkRoute::usb);
    send(A, pen(Kind::hover, 1), t0);
    send(A, typeText(1, "one"), t0);
    send(A, typeText(2, "two"), t0 + 200 * ms);
    // B takes over: A's texts are cut short.
    send(B, pen(Kind::hover, 1), t0 + 300 * ms);
    send(B, typeText(3, "three"), t0 + 400 * ms);
    // Input goes off before the first interruption was taken: B's are cut short as well.
    core.setInputEnabled(false);
    // Input must be on again for text 4 to be accepted.
    core.setInputEnabled(true);
    send(B, typeText(4, "four"), t0 + 600 * ms);
    core.releaseAll();

    // Looking does not take. The last two cuts both hit B and are joined into one entry, so three
    // cuts leave two entries, in order of occurrence.
    EXPECT_EQ(core.pendingInterruptions(), (Interruptions{{A, {1, 2}}, {B, {3, 4}}}));
    // The singular call takes the oldest entry, and the plural one takes whatever is left.
    EXPECT_EQ(core.takeTypingInterruption(), (Core::TypingInterruption{A, {1, 2}}));
    EXPECT_EQ(core.takeTypingInterruptions(), (Interruptions{{B, {3, 4}}}));
    EXPECT_FALSE(core.takeTypingInterruption());
    // Counts texts, not entries: 1 and 2 from A, 3 and 4 from B.
    EXPECT_EQ(core.stats().textsInterrupted, 4);
}

TEST_F(ReceiverCoreTest, TypingIsPacedAndStopsWhenTheSessionForbidsIt) {
    core.admit(A, t0, SpikeLinkRoute::usb);
    // With nothing queued the step is empty and asks for no further call.
    EXPECT_EQ(core.stepTyping(t0, unlocked), (Core::TypingStep{}));
    send(A, typeText(1, "abcdef", true), t0);
    auto step = core.stepTyping(t0, unlocked);
    // Six letters and Return make seven strokes. A step hands over four and asks to be called
    // again 16 ms later, which leaves three.
    EXPECT_EQ(step, (Core::TypingStep{4, t0 + 16 * ms, std::nullopt}));
    // Strokes still on their way to the desktop: nothing more is handed over until they are
    // typed, and the step comes again.
    sink->setTypingInFlight(true);
    const std::size_t posts = sink->postCount();
    EXPECT_EQ(core.stepTyping(t0 + 16 * ms, unlocked),
              (Core::TypingStep{0, t0 + 32 * ms, std::nullopt}));
    EXPECT_EQ(sink->postCount(), posts);
    sink->setTypingInFlight(false);
    // Shift held on the keyboard is no reason to stop.
    sink->setHeldModifiers(shift);
    const int ended = sink->textsEnded();
    step = core.stepTyping(t0 + 32 * ms, unlocked);
    // No next time is given, because the queue is empty.
    EXPECT_EQ(step, (Core::TypingStep{3, std::nullopt, std::nullopt})) << "e, f and Return";
    EXPECT_EQ(sink->textsEnded(), ended + 1) << "a stroke still on its way fails no later text";
    EXPECT_FALSE(core.typingOwner());
    EXPECT_EQ(core.stats().typedStrokes, 7);

    // A session that does not say whether the screen is locked counts as locked.
    send(A, typeText(2, "ab"), t0 + 200 * ms);
    // Shift still counts as held here, but it did not stop the step above, so the unknown lock
    // state is what ends the text.
    EXPECT_EQ(core.stepTyping(t0 + 200 * ms, platform::LoginSessionState{std::nullopt, true}),
              (Core::TypingStep{}));
    EXPECT_EQ(core.takeTypingInterruption(), (Core::TypingInterruption{A, {2}}));
    EXPECT_FALSE(core.takeTypingInterruption());

    // Command held on the keyboard stops typing; so does a user switched away.
    send(A, typeText(3, "ab"), t0 + 400 * ms);
    sink->setHeldModifiers(cmd);
    core.stepTyping(t0 + 400 * ms, unlocked);
    // Cleared so that text 4 can be stopped by the session alone.
    sink->setHeldModifiers(KeyModifiers{});
    send(A, typeText(4, "ab"), t0 + 600 * ms);
    core.stepTyping(t0 + 600 * ms, platform::LoginSessionState{false, false});
    // Two separate stops for the same endpoint, taken together, form one entry.
    EXPECT_EQ(core.takeTypingInterruptions(), (Interruptions{{A, {3, 4}}}));

    // Modifiers that cannot be read now may be held: nothing is typed over them.
    send(A, typeText(5, "ab"), t0 + 800 * ms);
    // No value means unknown, which is different from the empty set used above.
    sink->setHeldModifiers(std::nullopt);
    const std::size_t before = sink->postCount();
    core.stepTyping(t0 + 800 * ms, unlocked);
    EXPECT_EQ(sink->postCount(), before);
    EXPECT_EQ(core.takeTypingInterruptions(), (Interruptions{{A, {5}}}));
}

// One failed post ends the whole queue, including text 2, which was waiting behind the first.
TEST_F(ReceiverCoreTest, AFailedStrokeEndsTypingAndReportsTheDroppedTexts) {
    core.admit(A, t0, SpikeLinkRoute::usb);
    send(A, typeText(1, "abcdef"), t0);
    send(A, typeText(2, "gh"), t0 + 200 * ms);
    // Posts are numbered from 0, so this is the second one.
    sink->throwAtPost(1);
    const Stats before = core.stats();
    const auto step = core.stepTyping(t0 + 200 * ms, unlocked);
    EXPECT_EQ(step.posted, 0);
    EXPECT_FALSE(step.nextAt);
    ASSERT_TRUE(step.failed);
    // Neither `posted` nor `typedStrokes` is in the list: a failed step counts none of its
    // strokes.
    EXPECT_EQ(changedCounters(before, core.stats()),
              (std::vector<std::string>{"postFailures", "textsInterrupted"}));
    EXPECT_EQ(core.takeTypingInterruptions(), (Interruptions{{A, {1, 2}}}));
    EXPECT_FALSE(core.typingOwner());
}

TEST_F(ReceiverCoreTest, ReleaseAllWithNothingHeldStillCutsTextsShort) {
    core.admit(A, t0, SpikeLinkRoute::usb);
    send(A, typeText(1, "abc"), t0);
    // Queued text is not held output, so the release is empty although it dropped a text.
    EXPECT_EQ(core.releaseAll(), Core::Release{});
    EXPECT_EQ(core.takeTypingInterruptions(), (Interruptions{{A, {1}}}));
}

TEST_F(ReceiverCoreTest, AQuietScrollEndIsCountedOnceInTheTicksRelease) {
    core.admit(A, t0, SpikeLinkRoute::usb);
    send(A, pen(Kind::hover, 1), t0);
    // The gesture begins and gets no end, so the tick has to end it.
    send(A, scroll(Phase::began, 1, 1), t0 + 10 * ms);
    const Stats before = core.stats();
    const auto tick = core.tick(t0 + 400 * ms);
    ASSERT_TRUE(tick.release);
    EXPECT_EQ(tick.release->posted, std::vector<A_>{A_::proximityExit});
    EXPECT_EQ(tick.release->scrollEvents, 1);
    // The two posts are the proximity exit and the scroll end. The scroll end is counted in both
    // totals, once in each; counting it again would give 3 and 2.
    EXPECT_EQ(core.stats().posted - before.posted, 2);
    EXPECT_EQ(core.stats().scrollEvents - before.scrollEvents, 1);
}

namespace {

// What the desktop holds after the posts that went through.
struct Desktop {
    bool penDown = false;
    bool penNear = false;
    bool secondaryDown = false;
    // Sets, so a key pressed twice is cleared by one release.
    std::set<uint16_t> keys;
    std::set<uint16_t> modifiers;  // by key code

    explicit Desktop(const RecordingEventSink& sink) {
        // Replays the posts in order, so the latest one for each item decides. Inputs of other
        // kinds, such as scrolling, hold nothing and are passed over.
        for (const auto& input : sink.postedInputs()) {
            if (const auto* e = std::get_if<ProbeEvent>(&input)) {
                if (e->action == A_::down) penDown = true;
                if (e->action == A_::up) penDown = false;
                if (e->action == A_::proximityEnter) penNear = true;
                // Leaving proximity does not clear `penDown`, so an exit posted without its up
                // still shows as stuck.
                if (e->action == A_::proximityExit) penNear = false;
            } else if (const auto* s = std::get_if<SyntheticInput>(&input)) {
                if (const auto* k = std::get_if<SyntheticInput::Key>(&s->value)) {
                    k->down ? void(keys.insert(k->code)) : void(keys.erase(k->code));
                } else if (const auto* m = std::get_if<SyntheticInput::Modifier>(&s->value)) {
                    // insert and erase return different types, so both are cast to void to let the
                    // conditional compile.
                    m->down ? void(modifiers.insert(m->key.keyCode()))
                            : void(modifiers.erase(m->key.keyCode()));
                } else {
                    // std::get throws on any other alternative, so a posted input of a new kind
                    // fails the test instead of being overlooked.
                    secondaryDown = std::get<SyntheticInput::SecondaryButton>(s->value).down;
                }
            }
        }
    }
    bool isClear() const {
        return !penDown && !penNear && !secondaryDown && keys.empty() && modifiers.empty();
    }
};

// Every kind of post: pen, keys, a secondary click, scrolling with momentum, typing and a quiet
// release, from two endpoints.
void script(Core& core, RecordingEventSink& sink) {
    sink.setPointerLocation(ScreenPoint{200, 200});
    core.admit(A, t0, SpikeLinkRoute::wifi);
    core.admit(B, t0, SpikeLinkRoute::usb);
    auto send = [&](const Endpoint& from, const Bytes& bytes, uint64_t now) {
        core.handleDatagram(bytes, from, now);
    };
    send(A, pen(Kind::hover, 1), t0);
    send(A, pen(Kind::contact, 2), t0 + 4 * ms);
    send(A, holdModifiers(shift), t0 + 6 * ms);
    send(A, pen(Kind::contact, 3, 0.6f), t0 + 8 * ms);
    send(A, keystroke(keyZ, cmd), t0 + 40 * ms);
    send(A, holdKey(space), t0 + 80 * ms);
    // B takes over on USB mid-stroke.
    send(B, pen(Kind::contact, 1), t0 + 90 * ms);
    send(B, pen(Kind::lift, 2), t0 + 94 * ms);
    send(B, secondaryClick(), t0 + 120 * ms);
    send(B, scroll(Phase::began, 1, 1), t0 + 130 * ms);
    send(B, scroll(Phase::changed, 1, 2, 0.05, 0.05), t0 + 140 * ms);
    // The closing vertical velocity of 3 sets off the momentum that the next two calls advance.
    send(B, scroll(Phase::ended, 1, 3, 0, 0, 0, 3), t0 + 150 * ms);
    core.stepScrollMomentum(t0 + 159 * ms);
    core.stepScrollMomentum(t0 + 168 * ms);
    send(B, typeText(1, "abcdef"), t0 + 200 * ms);
    // A failed stroke drops the queue, so the loop also ends in the runs where a post throws.
    for (uint64_t now = t0 + 200 * ms; core.typer().isBusy(); now += 16 * ms)
        core.stepTyping(now, unlocked);
    send(B, pen(Kind::contact, 3), t0 + 300 * ms);
    send(B, holdModifiers(option), t0 + 310 * ms);
    // The pen and option are left held on purpose. The last payload came at 310 ms, so 390 ms of
    // quiet are enough for this tick to release both.
    core.tick(t0 + 700 * ms);
}

}  // namespace

// A clean run first counts the posts, then the script is run again once per post with that post
// throwing. All times are fixed, so each run matches the clean one up to its failure.
TEST(ReceiverCoreFailures, AThrowAtAnyPostLeavesNothingStuck) {
    std::size_t total = 0;
    {
        auto sink = std::make_shared<RecordingEventSink>();
        Core core(SpikeReceiverLimits{}, sink, defaultAllowedApps(), DisplayRect(0, 0, 1920, 1080));
        script(core, *sink);
        total = sink->postCount();
        EXPECT_EQ(core.stats().posted, static_cast<int64_t>(total));
        EXPECT_EQ(core.stats().postFailures, 0);
        EXPECT_TRUE(Desktop(*sink).isClear()) << "the clean run already ends released";
    }
    // Without a lower bound, a script that posted little or nothing would leave the loop with
    // nothing to check and still pass.
    ASSERT_GT(total, 30u);
    for (std::size_t failing = 0; failing < total; ++failing) {
        SCOPED_TRACE("post " + std::to_string(failing) + " throws");
        auto sink = std::make_shared<RecordingEventSink>();
        Core core(SpikeReceiverLimits{}, sink, defaultAllowedApps(), DisplayRect(0, 0, 1920, 1080));
        sink->throwAtPost(failing);
        EXPECT_NO_THROW(script(core, *sink));
        // Confirms that the run got as far as the chosen post and that it threw.
        ASSERT_EQ(sink->entries().at(failing).outcome, RecordingEventSink::Outcome::threw);

        // Whatever the failure left behind, a release lifts it.
        const Core::Release release = core.releaseAll();
        // The sink throws at one post per run, so the release that follows has to get through
        // completely.
        EXPECT_EQ(release.failureCount(), 0);
        EXPECT_TRUE(Desktop(*sink).isClear());
        EXPECT_FALSE(core.outputMayBeHeld());
        const auto postedNow = static_cast<int64_t>(sink->postedInputs().size());
        EXPECT_LE(core.stats().posted, postedNow);
        // With 10 posts gone through, for instance, a count from 7 to 10 is accepted.
        EXPECT_GE(core.stats().posted, postedNow - 3) << "at most a few posts before a failure";
    }
}
