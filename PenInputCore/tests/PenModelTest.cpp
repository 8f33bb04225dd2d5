/*
 * Checks the pen's value types and how they refuse bad input, the state machine that orders pen
 * actions, and the record of output that may still be pressed after a failed post. Refusals go
 * through errorOf, which turns a thrown error into a value, so a test can state the exact error or
 * that there is none. Several tables put more than one fault into a row, which makes the order of
 * the checks part of what is tested.
 */
#include "PenInputCore/DisplayRect.h"
#include "PenInputCore/OutputOwnership.h"
#include "PenInputCore/PenSample.h"
#include "PenInputCore/PenStateMachine.h"
#include "PenInputCore/PressureRamp.h"
#include "PenInputCore/ProbeError.h"
#include "PenInputCore/TabletSpace.h"
#include "TabletProtocol/ProtocolValidationError.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <variant>

using namespace vellox::probe;
using vellox::protocol::ProtocolValidationError;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using AnyError = std::variant<std::monostate, ProtocolValidationError, ProbeError>;

// Returns monostate when the body finishes normally. An exception of another type is not caught
// and fails the test by itself.
AnyError errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const ProtocolValidationError& error) {
        return error;
    } catch (const ProbeError& error) {
        return error;
    }
    return std::monostate{};
}

// Tilt and rotation are fixed valid values, so a test that uses this helper varies only the
// position and pressure.
PenSample sampleAt(double x, double y, double pressure = 0.5) {
    return PenSample({x, y}, {1, 2}, pressure, Tilt(0.1, -0.2), 30);
}

}  // namespace

TEST(PenStateMachine, AllowsOnlyTheStrokeOrder) {
    int allowed = 0;
    for (PenPhase phase : allPenPhases) {
        for (ProbeAction action : allProbeActions) {
            // The static lookup and the machine are compared for each pair of phase and action, so
            // the two cannot drift apart: a transition that exists must be applied, and a missing
            // one must throw with that very pair in the error.
            auto next = PenStateMachine::transition(phase, action);
            PenStateMachine machine{phase};
            if (next) {
                ++allowed;
                EXPECT_NO_THROW(machine.apply(action));
                EXPECT_EQ(machine.phase, *next);
            } else {
                EXPECT_EQ(errorOf([&] { machine.apply(action); }),
                          AnyError(ProbeError::invalidTransition(phase, action)));
                EXPECT_EQ(machine.phase, phase) << "a refused action leaves the phase";
            }
        }
    }
    // The walk below uses six different actions, so a total of six means that each of them is
    // legal in exactly one phase.
    EXPECT_EQ(allowed, 6);

    // A new machine has to accept proximityEnter first. The second hover, after up, shows that
    // lifting the pen leaves it in range, and the walk ends where a new stroke can begin.
    PenStateMachine machine;
    for (ProbeAction action :
         {ProbeAction::proximityEnter, ProbeAction::hover, ProbeAction::down, ProbeAction::drag,
          ProbeAction::up, ProbeAction::hover, ProbeAction::proximityExit}) {
        machine.apply(action);
    }
    EXPECT_EQ(machine.phase, PenPhase::outOfProximity);

    EXPECT_STREQ(ProbeError::invalidTransition(PenPhase::hovering, ProbeAction::drag).what(),
                 "invalid pen transition: drag while hovering");
    EXPECT_STREQ(
        ProbeError::invalidTransition(PenPhase::contact, ProbeAction::proximityExit).what(),
        "invalid pen transition: proximityExit while contact");
}

TEST(ProbeError, TextsAndEquality) {
    EXPECT_STREQ(ProbeError::tooManyEvents(12000).what(),
                 "plan needs 12000 events; the limit is 10000");
    EXPECT_STREQ(ProbeError::usage("unknown command").what(), "unknown command");
    EXPECT_EQ(ProbeError::outOfRange("a"), ProbeError::outOfRange("a"));
    // The kind of error counts in equality, not just its text.
    EXPECT_NE(ProbeError::outOfRange("a"), ProbeError::usage("a"));
    EXPECT_NE(ProbeError::tooManyEvents(1), ProbeError::tooManyEvents(2));
    EXPECT_EQ(penPhaseFromRaw("hovering"), PenPhase::hovering);
    EXPECT_EQ(probeActionFromRaw("proximityExit"), ProbeAction::proximityExit);
    EXPECT_EQ(probeActionFromRaw("exit"), std::nullopt);
}

TEST(DisplayRect, Validation) {
    struct Case {
        double x, y, width, height;
        AnyError error;
    };
    // Finite checks run before the size check, in the order x, y, width, height. The second row
    // has an infinite y and a width of 0 and must report rect.y. The last row shows that a
    // negative origin and a size below one point are allowed.
    const Case cases[] = {
        {kNaN, 0, 10, 10, ProtocolValidationError::nonFiniteValue("rect.x")},
        {0, kInf, 0, 10, ProtocolValidationError::nonFiniteValue("rect.y")},
        {0, 0, kInf, 0, ProtocolValidationError::nonFiniteValue("rect.width")},
        {0, 0, 0, kNaN, ProtocolValidationError::nonFiniteValue("rect.height")},
        {0, 0, 0, 10, ProbeError::outOfRange("rect size must be positive")},
        {0, 0, 10, -1, ProbeError::outOfRange("rect size must be positive")},
        {-1920, 0, 0.5, 10, std::monostate{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { DisplayRect(c.x, c.y, c.width, c.height); }), c.error);
    }
}

TEST(DisplayRect, InsetContainsAndClamp) {
    const DisplayRect rect(0, 0, 1000, 500);
    // The margin is a share of the size, taken off on both sides: 0.1 of 1000 moves x to 100 and
    // leaves 800, and 0.1 of 500 moves y to 50 and leaves 400.
    EXPECT_EQ(rect.inset(0.1), DisplayRect(100, 50, 800, 400));
    EXPECT_EQ(rect.inset(0), rect);
    EXPECT_EQ(errorOf([&] { rect.inset(0.5); }),
              AnyError(ProbeError::outOfRange("margin must be within 0.0...0.45")));
    EXPECT_EQ(errorOf([&] { rect.inset(-0.01); }),
              AnyError(ProbeError::outOfRange("margin must be within 0.0...0.45")));
    EXPECT_EQ(errorOf([&] { rect.inset(kNaN); }),
              AnyError(ProtocolValidationError::nonFiniteValue("margin")));
    const DisplayRect huge(0, 0, 1.7e308, 10);
    EXPECT_EQ(errorOf([&] { huge.inset(0.45); }), AnyError(std::monostate{}));
    // The size is the same as in the case above, but the origin is already close to the largest
    // double. Adding 0.45 of the width gives about 2.5e308, which overflows to infinity, so the
    // inset rectangle is refused for its x.
    const DisplayRect far(1.7e308, 0, 1.7e308, 10);
    EXPECT_EQ(errorOf([&] { far.inset(0.45); }),
              AnyError(ProtocolValidationError::nonFiniteValue("rect.x")));

    EXPECT_TRUE(rect.contains(rect.inset(0.2)));
    EXPECT_TRUE(rect.contains(rect));
    // 900 + 101 is 1001, one point past the right edge.
    EXPECT_FALSE(rect.contains(DisplayRect(900, 0, 101, 10)));

    EXPECT_EQ(rect.mapRect(), (vellox::mapping::MapRect{0, 0, 1000, 500}));

    // The far edges are not part of the rectangle, so a point on them moves back by one, from 1000
    // to 999 and from 500 to 499.
    EXPECT_EQ(rect.clamp({1000, 500}), (ScreenPoint{999, 499}));
    EXPECT_EQ(rect.clamp({-5, 20.5}), (ScreenPoint{0, 20.5}));
    // With a width of 0.5, stepping back one point from the right edge would give 29.5, left of
    // the rectangle. The origin wins, so the result is 30.
    EXPECT_EQ(DisplayRect(30, 40, 0.5, 0.5).clamp({100, -100}), (ScreenPoint{30, 40}));
}

TEST(TabletSpace, Scale) {
    struct Case {
        double unit;
        int32_t expected;
    };
    // Finite units are clamped to 0...1 before scaling, so 1.7 gives the full 32767, but an
    // infinity gives 0 like NaN does, not the maximum. 0.25 gives 8191.75, which rounds to 8192.
    const Case cases[] = {
        {0.5, 16384},  // 16383.5 rounds away from zero
        {1.7, 32767}, {1, 32767}, {0, 0},    {-0.2, 0},    {kNaN, 0},
        {kInf, 0},    {-kInf, 0}, {1e-6, 0}, {0.25, 8192},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TabletSpace::standard.scale(c.unit), c.expected) << c.unit;
    }
    // An extent below 1 is raised to 1, so scaling never works with a zero or negative range.
    EXPECT_EQ(TabletSpace(0).extent(), 1);
    EXPECT_EQ(TabletSpace(-5).scale(0.6), 1);
    EXPECT_EQ(TabletSpace::scale(100, 0.505), 51);
    // x is halfway across, 960 / 1920 = 0.5, and y lies on the bottom edge, which gives the full
    // extent: the y axis is not flipped.
    EXPECT_EQ(TabletSpace::standard.tabletPoint({960, 1080}, DisplayRect(0, 0, 1920, 1080)),
              (TabletPoint{16384, 32767}));
    // Points outside the rectangle stick to the nearest edge of the tablet on each axis.
    EXPECT_EQ(TabletSpace::standard.tabletPoint({-10, 5000}, DisplayRect(100, 0, 10, 10)),
              (TabletPoint{0, 32767}));
}

TEST(PenSample, ChecksInOrder) {
    using E = ProtocolValidationError;
    struct Case {
        ScreenPoint location;
        double pressure;
        double rotation;
        AnyError error;
    };
    // The checks run in the order location x, location y, pressure, rotation, and pressure is
    // tested for being finite before its range. Rows with several bad values must report the first
    // one: a pressure of 1.2 with a NaN rotation names the pressure. The last row shows that
    // negative positions and rotations beyond one turn are accepted as they are.
    const Case cases[] = {
        {{kNaN, kNaN}, kNaN, kNaN, E::nonFiniteValue("location.x")},
        {{0, kInf}, kNaN, 0, E::nonFiniteValue("location.y")},
        {{0, 0}, kNaN, 0, E::nonFiniteValue("pressure")},
        {{0, 0}, 1.2, kNaN, E::valueOutsideUnitInterval("pressure")},
        {{0, 0}, -0.01, 0, E::valueOutsideUnitInterval("pressure")},
        {{0, 0}, 1, kInf, E::nonFiniteValue("rotation")},
        {{-50, 7}, 0, -720, std::monostate{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { PenSample(c.location, {}, c.pressure, Tilt(), c.rotation); }),
                  c.error);
    }
    EXPECT_EQ(errorOf([] { Tilt(kNaN, kNaN); }), AnyError(E::nonFiniteValue("tiltX")));
    EXPECT_EQ(errorOf([] { Tilt(0, -kInf); }), AnyError(E::nonFiniteValue("tiltY")));
    // Finite tilt outside -1...1 is clamped, unlike pressure, which is refused when it is out of
    // range.
    EXPECT_EQ(Tilt(3, -1.5), Tilt(1, -1));
    EXPECT_EQ(Tilt(3, 0).x(), 1);

    PenSample s = sampleAt(5, 6, 0.7);
    EXPECT_EQ(s.withPressure(0).pressure(), 0);
    EXPECT_EQ(s.withPressure(0).location(), s.location());
    // The copy is validated like a newly built sample, so this path cannot produce a pressure that
    // the constructor refuses.
    EXPECT_EQ(errorOf([&] { s.withPressure(2); }),
              AnyError(E::valueOutsideUnitInterval("pressure")));
}

TEST(PressureRamp, RisesAndFalls) {
    EXPECT_DOUBLE_EQ(PressureRamp::pressure(0.5), 1);
    EXPECT_EQ(PressureRamp::pressure(0), 0);
    // The curve fits half a sine wave: 0.25 gives sin(45 degrees), about 0.707, and 0.5 gives 1.
    // The end has to be exactly 0, which the sine of pi in doubles is not, and progress outside
    // 0...1 must give 0 rather than the negative part of the wave.
    EXPECT_EQ(PressureRamp::pressure(1), 0);
    EXPECT_EQ(PressureRamp::pressure(1.5), 0);
    EXPECT_EQ(PressureRamp::pressure(-0.5), 0);
    EXPECT_NEAR(PressureRamp::pressure(0.25), 0.70710678, 1e-8);
    EXPECT_EQ(errorOf([] { PressureRamp::pressure(kNaN); }),
              AnyError(ProtocolValidationError::nonFiniteValue("progress")));
}

TEST(OutputOwnership, FailedDownStillReleases) {
    OutputOwnership ownership;
    EXPECT_TRUE(ownership.releaseEvents().empty());

    const PenSample entered = sampleAt(10, 10, 0);
    const PenSample pressed = sampleAt(20, 20, 0.8);
    // willPost comes before the post and didPost only after it succeeded. Ownership is therefore
    // assumed from the attempt onwards, and a down that failed halfway is still released.
    ownership.willPost({ProbeAction::proximityEnter, entered, PenPointer::eraser});
    ownership.didPost(ProbeAction::proximityEnter);
    ownership.willPost({ProbeAction::down, pressed, PenPointer::eraser});
    // The down's post failed: no didPost.
    EXPECT_TRUE(ownership.mayHoldOutput());
    EXPECT_EQ(ownership.lastPointer, PenPointer::eraser);

    const auto release = ownership.releaseEvents();
    ASSERT_EQ(release.size(), 2u);
    // Both release events use the last sample with its pressure set to 0, so the pen lifts where
    // it was pressed. The up is sent as a pen, while the exit names the eraser that entered.
    // Asking for the events changes nothing by itself.
    EXPECT_EQ(release[0], ProbeEvent(ProbeAction::up, pressed.withPressure(0), PenPointer::pen));
    EXPECT_EQ(release[1],
              ProbeEvent(ProbeAction::proximityExit, pressed.withPressure(0), PenPointer::eraser));

    // Ownership ends step by step as each release is confirmed: after the up only the exit
    // remains, so a release that failed in between can be tried again.
    ownership.didPost(ProbeAction::up);
    EXPECT_TRUE(ownership.mayHoldOutput());
    ASSERT_EQ(ownership.releaseEvents().size(), 1u);
    ownership.didPost(ProbeAction::proximityExit);
    EXPECT_FALSE(ownership.mayHoldOutput());
    EXPECT_TRUE(ownership.releaseEvents().empty());

    // Other actions move only the last sample.
    OutputOwnership hovering;
    hovering.willPost({ProbeAction::hover, pressed, PenPointer::eraser});
    hovering.didPost(ProbeAction::hover);
    EXPECT_FALSE(hovering.mayHoldOutput());
    // The hover was sent with an eraser, but the pointer keeps its default.
    EXPECT_EQ(hovering.lastPointer, PenPointer::pen);
    EXPECT_EQ(hovering.lastSample, pressed);
}
