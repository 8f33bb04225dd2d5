/*
 * Drives pen packets through an output that translates them into actions, maps their positions
 * onto a display and posts the resulting events to a sink. A recording sink stands in for the
 * system: it keeps the events, and can be told to skip or throw at a post of a given number.
 * Besides the events, the tests watch the ownership flags, which tell what a later release still
 * has to let go. Packets must carry rising sequence numbers, and the tests pass in the time, so
 * quiet periods need no waiting.
 */
#include "PenInputCore/SpikePenOutput.h"
#include "PenInputCore/RecordingEventSink.h"
#include "TabletProtocol/ProtocolValidationError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellox::probe;
using vellox::mapping::MappingMode;
using vellox::mapping::MappingSettings;
using vellox::mapping::MapRect;
using vellox::mapping::UnitRegion;
using Kind = SpikePacket::Kind;
using A = ProbeAction;

namespace {

const DisplayRect screen(0, 0, 1920, 1080);

// Screen mode without shape keeping: unit points land proportionally on the display.
MappingSettings plain() {
    return {MappingMode::screen, 1, std::nullopt, UnitRegion::whole, std::nullopt, false, true};
}

// Builds packets with rising sequence numbers, so that each one is newer than the last and is not
// refused as stale. Use one Stream per output; a second one would start again at 1.
struct Stream {
    uint32_t sequence = 1;
    SpikePacket operator()(Kind kind, float x, float y, float pressure = 0, bool eraser = false,
                           uint8_t stroke = 0) {
        SpikePacket p;
        p.sequence = sequence++;
        p.kind = kind;
        p.x = x;
        p.y = y;
        p.pressure = pressure;
        // Quarters and halves are exact in both float and double, so the tests can compare the
        // tilt for equality.
        p.tiltX = 0.25f;
        p.tiltY = -0.5f;
        p.rotationDegrees = 10;
        p.stroke = stroke;
        p.eraser = eraser;
        return p;
    }
};

// The pen events a recording sink saw, whatever became of them.
std::vector<ProbeEvent> events(const RecordingEventSink& sink) {
    std::vector<ProbeEvent> result;
    for (const auto& entry : sink.entries()) {
        // Entries that hold another kind of input are passed over, so positions in the result may
        // differ from post numbers.
        if (const auto* e = std::get_if<ProbeEvent>(&entry.input)) result.push_back(*e);
    }
    return result;
}

// Another kind of outcome is recorded as a test failure and an empty Delivered comes back, so the
// caller's comparison goes on instead of reading through a null pointer.
SpikePenOutput::Delivered delivered(const SpikePenOutput::Outcome& outcome) {
    const auto* d = std::get_if<SpikePenOutput::Delivered>(&outcome);
    EXPECT_NE(d, nullptr);
    return d ? *d : SpikePenOutput::Delivered{};
}

}  // namespace

TEST(SpikePenOutput, AStrokeBecomesPenEventsOnTheDisplay) {
    RecordingEventSink sink;
    SpikePenOutput output(screen, plain());
    Stream packet;
    EXPECT_EQ(delivered(output.deliver(packet(Kind::hover, 0.5f, 0.5f), 10, sink)),
              (SpikePenOutput::Delivered{{A::proximityEnter, A::hover}, 2}));
    // A touch at zero pressure still presses lightly.
    EXPECT_EQ(delivered(output.deliver(packet(Kind::contact, 0.25f, 0.5f, 0), 20, sink)),
              (SpikePenOutput::Delivered{{A::down}, 1}));
    output.deliver(packet(Kind::contact, 0.5f, 0.25f, 0.8f), 30, sink);
    output.deliver(packet(Kind::lift, 0.75f, 0.25f), 40, sink);
    output.deliver(packet(Kind::exitProximity, 0.75f, 0.75f), 50, sink);

    auto posted = events(sink);
    // Must be an ASSERT: the loop and the checks below index into both lists and would read past
    // the end if their sizes differed.
    ASSERT_EQ(posted.size(), 6u);
    // Each location is the unit position times the display size: the touch at (0.25, 0.5) lands at
    // 0.25 * 1920 = 480 and 0.5 * 1080 = 540.
    const std::pair<A, ScreenPoint> expected[] = {
        {A::proximityEnter, {960, 540}}, {A::hover, {960, 540}}, {A::down, {480, 540}},
        {A::drag, {960, 270}},           {A::up, {1440, 270}},   {A::proximityExit, {1440, 810}}};
    for (std::size_t i = 0; i < posted.size(); ++i) {
        EXPECT_EQ(posted[i].action, expected[i].first) << i;
        EXPECT_EQ(posted[i].sample.location(), expected[i].second) << i;
        EXPECT_EQ(posted[i].pointer, PenPointer::pen);
        EXPECT_EQ(posted[i].sample.tilt(), Tilt(0.25, -0.5));
    }
    EXPECT_DOUBLE_EQ(posted[2].sample.pressure(), 0.02);
    // The packet carries 0.8 as a float, which is not the same number as the double 0.8, hence the
    // tolerance.
    EXPECT_NEAR(posted[3].sample.pressure(), 0.8, 1e-6);
    EXPECT_EQ(posted[4].sample.pressure(), 0) << "the lift is posted where it lifted, unpressed";
    EXPECT_EQ(posted[2].sample.tabletPoint(), (TabletPoint{8192, 16384}));
    EXPECT_FALSE(output.holdsOutput());
    // The last sample outlives the exit, although nothing is held any more.
    EXPECT_EQ(output.ownership.lastSample->location(), (ScreenPoint{1440, 810}));
}

TEST(SpikePenOutput, AnUpWithoutALiftLandsWhereThePenLastPressed) {
    RecordingEventSink sink;
    SpikePenOutput output(screen, plain());
    Stream packet;
    output.deliver(packet(Kind::contact, 0.5f, 0.5f, 0.5f), 1, sink);
    EXPECT_EQ(delivered(output.deliver(packet(Kind::hover, 0.125f, 0.125f), 2, sink)).actions,
              (std::vector<A>{A::up, A::hover}));
    auto posted = events(sink);
    // The first contact gives an enter and a down, so the up is at index 2 and the hover at index
    // 3.
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[2].action, A::up);
    // The up takes the place of the earlier contact, not of the hover packet that caused it. Using
    // the new position would end the stroke at (240, 135), where the pen never pressed.
    EXPECT_EQ(posted[2].sample.location(), (ScreenPoint{960, 540}));
    EXPECT_EQ(posted[2].sample.pressure(), 0);
    EXPECT_EQ(posted[3].sample.location(), (ScreenPoint{240, 135}));
}

TEST(SpikePenOutput, SwitchingToTheEraserLeavesWithThePen) {
    RecordingEventSink sink;
    SpikePenOutput output(screen, plain());
    Stream packet;
    output.deliver(packet(Kind::hover, 0.5f, 0.5f), 1, sink);
    EXPECT_EQ(delivered(output.deliver(packet(Kind::hover, 0.5f, 0.5f, 0, true), 2, sink)).actions,
              (std::vector<A>{A::proximityExit, A::proximityEnter, A::hover}));
    auto posted = events(sink);
    ASSERT_EQ(posted.size(), 5u);
    // The exit must still name the pen, since the pen is what entered; only the enter that follows
    // names the eraser.
    EXPECT_EQ(posted[2].pointer, PenPointer::pen);
    EXPECT_EQ(posted[3].pointer, PenPointer::eraser);
    EXPECT_EQ(posted[4].pointer, PenPointer::eraser);
    EXPECT_EQ(output.ownership.lastPointer, PenPointer::eraser);
}

TEST(SpikePenOutput, SkippedEventsAreNotCountedButTheFlagsFollowTheActions) {
    RecordingEventSink sink;
    // Covers more posts than the test makes: two for the contact and two for the exit.
    for (std::size_t i = 0; i < 10; ++i)
        sink.skipPost(i);
    SpikePenOutput output(screen, plain());
    Stream packet;
    EXPECT_EQ(delivered(output.deliver(packet(Kind::contact, 0.5f, 0.5f, 0.5f), 1, sink)),
              (SpikePenOutput::Delivered{{A::proximityEnter, A::down}, 0}));
    // The flags go up even though no event was posted, and the exit below clears them in the same
    // way. They follow the actions that were attempted, not the count of posted events.
    EXPECT_TRUE(output.ownership.buttonMayBeDown);
    EXPECT_TRUE(output.ownership.mayBeInProximity);
    output.deliver(packet(Kind::exitProximity, 0.5f, 0.5f), 2, sink);
    EXPECT_FALSE(output.ownership.mayHoldOutput());
}

TEST(SpikePenOutput, AThrowAtEveryPostOfAStrokeReleasesWhatMayBeHeld) {
    // Enter+down, drag, up (lift), exit: the posts are numbered 0 to 4.
    struct Case {
        // The index of a case is also the number of the post that throws. An enter that throws
        // needs only an exit, as no down was tried yet. A down that throws still leads to an up,
        // because the press may have taken effect. An up or exit that throws is tried again by the
        // release.
        A failing;
        std::vector<A> released;
    };
    const Case cases[] = {
        {A::proximityEnter, {A::proximityExit}}, {A::down, {A::up, A::proximityExit}},
        {A::drag, {A::up, A::proximityExit}},    {A::up, {A::up, A::proximityExit}},
        {A::proximityExit, {A::proximityExit}},
    };
    for (std::size_t failing = 0; failing < std::size(cases); ++failing) {
        RecordingEventSink sink;
        sink.throwAtPost(failing, "tablet gone");
        SpikePenOutput output(screen, plain());
        Stream packet;
        // Elements of a braced list are evaluated from left to right, so the sequence numbers rise
        // in the order written.
        const SpikePacket stroke[] = {
            packet(Kind::contact, 0.5f, 0.5f, 0.5f), packet(Kind::contact, 0.6f, 0.5f, 0.5f),
            packet(Kind::lift, 0.6f, 0.5f), packet(Kind::exitProximity, 0.6f, 0.5f)};
        std::optional<SpikePenOutput::PostFailed> failure;
        for (const auto& p : stroke) {
            auto outcome = output.deliver(p, 1, sink);
            if (auto* f = std::get_if<SpikePenOutput::PostFailed>(&outcome)) {
                failure = *f;
                // The failed delivery has already released everything and put the translator out
                // of proximity; another packet would begin a new entry and blur the result.
                break;
            }
        }
        ASSERT_TRUE(failure) << failing;
        EXPECT_EQ(failure->action, cases[failing].failing) << failing;
        EXPECT_EQ(failure->release.posted, cases[failing].released) << failing;
        EXPECT_TRUE(failure->release.failures.empty());
        // The button counts as lifted just in the cases whose release begins with an up.
        EXPECT_EQ(failure->release.liftedInput().primaryButton,
                  cases[failing].released.front() == A::up);
        EXPECT_FALSE(output.holdsOutput()) << failing;
        EXPECT_EQ(output.translator.phase, PenPhase::outOfProximity);
    }
}

TEST(SpikePenOutput, AThrowDuringAReleaseKeepsItsFlagForTheNextRelease) {
    for (A failing : {A::up, A::proximityExit}) {
        RecordingEventSink sink;
        SpikePenOutput output(screen, plain());
        Stream packet;
        output.deliver(packet(Kind::contact, 0.5f, 0.5f, 0.5f), 1, sink);
        // A release posts the up first and then the exit, so an offset of 0 hits the up and 1 hits
        // the exit. A throw at one of them does not keep the other from being posted.
        sink.throwAtPost(sink.postCount() + (failing == A::up ? 0 : 1), "tablet gone");
        auto release = output.releaseAll(sink);
        const A other = failing == A::up ? A::proximityExit : A::up;
        EXPECT_EQ(release.posted, (std::vector<A>{other}));
        EXPECT_EQ(release.failures, (std::vector<ReleaseFailure>{{failing, "tablet gone"}}));
        EXPECT_EQ(release.eventCount(), 1);
        EXPECT_EQ(release.failureCount(), 1);
        EXPECT_TRUE(release.liftedInput().primaryButton) << "an up was tried";
        // Only the failed action keeps its flag, which is why the second release posts that one
        // alone.
        EXPECT_TRUE(output.holdsOutput());

        auto again = output.releaseAll(sink);
        EXPECT_EQ(again.posted, (std::vector<A>{failing}));
        EXPECT_FALSE(output.holdsOutput());
        // Both release events carried the last sample without pressure.
        auto posted = events(sink);
        EXPECT_EQ(posted.back().sample.pressure(), 0);
        EXPECT_EQ(posted.back().sample.location(), (ScreenPoint{960, 540}));
    }
}

TEST(SpikePenOutput, QuietReleaseComesStrictlyAfterTheQuietTime) {
    RecordingEventSink sink;
    SpikePenOutput output(screen, plain());
    Stream packet;
    constexpr uint64_t quiet = 350'000'000;
    const uint64_t start = 1'000'000'000;
    output.deliver(packet(Kind::contact, 0.5f, 0.5f, 0.5f), start, sink);
    // Exactly the quiet time is not enough; one nanosecond more is, as shown below.
    EXPECT_EQ(output.releaseIfQuiet(start + quiet, quiet, sink), std::nullopt);
    // A clock before the last packet must not count as quiet. Subtracting the unsigned times
    // without a check would wrap to a huge span and release a pen that is still in use.
    EXPECT_EQ(output.releaseIfQuiet(start - 1, quiet, sink), std::nullopt);
    auto release = output.releaseIfQuiet(start + quiet + 1, quiet, sink);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->posted, (std::vector<A>{A::up, A::proximityExit}));
    // Far more time has passed, but nothing is held, so there is nothing to release and no result.
    EXPECT_EQ(output.releaseIfQuiet(start + 10 * quiet, quiet, sink), std::nullopt);
    // A stale packet changes nothing, not even the time.
    output.deliver(packet(Kind::hover, 0.5f, 0.5f), start + 20 * quiet, sink);
    SpikePacket old = packet(Kind::hover, 0.5f, 0.5f);
    // The hover just accepted had sequence 2, so setting this packet back to 1 makes it stale.
    old.sequence = 1;
    EXPECT_TRUE(std::holds_alternative<SpikePenOutput::Stale>(
        output.deliver(old, start + 21 * quiet, sink)));
    EXPECT_EQ(output.lastAcceptedNanos, start + 20 * quiet);
}

TEST(SpikePenOutput, AbsoluteSamplesAndInvalidPackets) {
    Stream packet;
    // This function takes the display alone, without mapping settings. The location stops one
    // point inside the right edge, at 1919, while the tablet point keeps the full unit position
    // and reaches 32767.
    auto edge = SpikePenOutput::sample(packet(Kind::hover, 1, 0), screen);
    EXPECT_EQ(edge.location(), (ScreenPoint{1919, 0}));
    EXPECT_EQ(edge.tabletPoint(), (TabletPoint{32767, 0}));
    EXPECT_EQ(edge.pressure(), 0);
    // A display narrower than a point pins every location to its left edge.
    auto narrow =
        SpikePenOutput::sample(packet(Kind::hover, 0.9f, 0.5f), DisplayRect(10, 0, 0.5, 100));
    EXPECT_EQ(narrow.location().x, 10);

    auto bad = packet(Kind::hover, std::numeric_limits<float>::quiet_NaN(), 0);
    // Called directly, the conversion throws; deliver turns the same bad packet into an Invalid
    // outcome and posts nothing.
    EXPECT_THROW(SpikePenOutput::sample(bad, screen), vellox::protocol::ProtocolValidationError);
    RecordingEventSink sink;
    SpikePenOutput output(screen, plain());
    EXPECT_TRUE(std::holds_alternative<SpikePenOutput::Invalid>(output.deliver(bad, 5, sink)));
    EXPECT_EQ(output, SpikePenOutput(screen, plain())) << "an invalid packet changed the output";
    EXPECT_EQ(sink.postCount(), 0u);
}

TEST(SpikePenOutput, MappedTabletPointsComeFromTheClampedLocation) {
    RecordingEventSink sink;
    SpikePenOutput output(screen, plain());
    Stream packet;
    output.deliver(packet(Kind::hover, 1, 1), 1, sink);
    auto hover = events(sink).back();
    EXPECT_EQ(hover.sample.location(), (ScreenPoint{1919, 1079}));
    // Unlike the direct conversion above, the mapped path works back from the clamped location, so
    // the far corner gives 1919/1920 and 1079/1080 of the range rather than its end.
    EXPECT_EQ(hover.sample.tabletPoint(),
              (TabletPoint{TabletSpace::standard.scale(1919.0 / 1920),
                           TabletSpace::standard.scale(1079.0 / 1080)}));
}

TEST(SpikePenOutput, SettingsChangedWhileTouchingWaitForTheLift) {
    RecordingEventSink sink;
    SpikePenOutput output(screen, plain());
    Stream packet;
    MappingSettings left = plain();
    left.region = UnitRegion{0, 0, 0.5, 1};
    output.deliver(packet(Kind::contact, 0.5f, 0.5f, 0.5f), 1, sink);
    // False means the settings are held back because the pen is touching; applying them at once
    // would make the running stroke jump.
    EXPECT_FALSE(output.setSettings(left));
    output.deliver(packet(Kind::contact, 1, 0.5f, 0.5f), 2, sink);
    EXPECT_EQ(events(sink).back().sample.location().x, 1919) << "the stroke jumped";
    // The up of the lift is still on the old area; the settings apply after it.
    output.deliver(packet(Kind::lift, 1, 0.5f), 3, sink);
    EXPECT_EQ(events(sink).back().sample.location().x, 1919);
    EXPECT_EQ(output.mapper.settings, left);
    output.deliver(packet(Kind::hover, 1, 0.5f), 4, sink);
    // The new region is the left half, so x = 1 now maps to 0.5 * 1920 = 960, clamped to 959.
    EXPECT_EQ(events(sink).back().sample.location().x, 959);
    // The pen only hovers here, so the change applies at once.
    EXPECT_TRUE(output.setSettings(plain()));
}

TEST(SpikePenOutput, MouseModeStartsFromTheSystemPointer) {
    RecordingEventSink sink;
    sink.setPointerLocation(ScreenPoint{300, 200});
    MappingSettings mouse{MappingMode::mouse, 1,    std::nullopt, UnitRegion::whole,
                          std::nullopt,       true, false};
    SpikePenOutput output(screen, mouse);
    Stream packet;
    output.deliver(packet(Kind::hover, 0.9f, 0.9f), 1, sink);
    // The first packet merely anchors the pen to the pointer; its own position of 0.9 plays no
    // part in where the event lands.
    EXPECT_EQ(events(sink).back().sample.location(), (ScreenPoint{300, 200}));
    // Leaving proximity maps without moving the tracker; the next entry reads the pointer again.
    output.deliver(packet(Kind::exitProximity, 0.1f, 0.1f), 2, sink);
    EXPECT_EQ(events(sink).back().sample.location(), (ScreenPoint{300, 200}));
    sink.setPointerLocation(ScreenPoint{700, 100});
    output.deliver(packet(Kind::hover, 0.5f, 0.5f), 3, sink);
    EXPECT_EQ(events(sink).back().sample.location(), (ScreenPoint{700, 100}));

    // A pointer that can be read but is not read now places nothing where the pen left it: the
    // stroke starts once a reading comes, where the pointer is then.
    sink.setReadsPointer(true);
    output.deliver(packet(Kind::exitProximity, 0.5f, 0.5f), 4, sink);
    sink.setPointerLocation(std::nullopt);
    const std::size_t before = sink.postCount();
    const auto unplaced = output.deliver(packet(Kind::contact, 0.6f, 0.6f), 5, sink);
    EXPECT_EQ(sink.postCount(), before);
    // Having no place to start is an ordinary delivery with no actions, not a failure. The button
    // flag stays down, so the next contact can still begin the stroke with a down instead of a
    // drag.
    EXPECT_EQ(unplaced, (SpikePenOutput::Outcome{SpikePenOutput::Delivered{{}, 0}}));
    EXPECT_FALSE(output.ownership.buttonMayBeDown);
    sink.setPointerLocation(ScreenPoint{20, 40});
    output.deliver(packet(Kind::contact, 0.6f, 0.6f), 6, sink);
    EXPECT_EQ(events(sink).back().action, A::down);
    EXPECT_EQ(events(sink).back().sample.location(), (ScreenPoint{20, 40}));
}

TEST(SpikePenOutputRelease, LiftedInputJoinsTheKeysRelease) {
    SpikePenOutput::Release release;
    EXPECT_TRUE(release.liftedInput().isEmpty());
    release.keys.lifted = HeldInput{false, true, vellox::protocol::KeyModifiers::shift};
    release.keys.posted = {SyntheticInput::modifier(ModifierKey::shift, false, 0)};
    release.scrollEvents = 2;
    release.posted = {A::proximityExit};
    // What the keys lifted passes through unchanged, and a posted exit alone adds no primary
    // button.
    EXPECT_EQ(release.liftedInput(),
              (HeldInput{false, true, vellox::protocol::KeyModifiers::shift}));
    // One key event, two scroll events and one pen event make four.
    EXPECT_EQ(release.eventCount(), 4);
    // A failed up also marks the primary button as lifted, since the attempt may have gone
    // through.
    release.failures = {{A::up, "x"}};
    EXPECT_TRUE(release.liftedInput().primaryButton);
    EXPECT_EQ(release.failureCount(), 1);
}
