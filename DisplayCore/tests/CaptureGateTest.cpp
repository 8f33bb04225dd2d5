/*
 * Checks the decisions around screen capture without capturing anything: when to start and stop,
 * whether sharing is permitted and live, whether a pointer move matters to the captured area, and
 * which frame to send. The lifecycle and gate cases drive one object through a sequence of events,
 * so their steps depend on the order. The pointer and frame cases call functions whose results
 * follow from the arguments alone.
 */
#include "DisplayCore/CaptureChange.h"
#include "DisplayCore/CaptureLifecycle.h"
#include "DisplayCore/ShareGate.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellox::display;

namespace {

using Effect = CaptureLifecycle::Effect;
using Kind = CaptureLifecycle::State::Kind;
// The number ties a completion to the start or stop it belongs to. Each new start takes the next
// number.
const Effect start1{Effect::Kind::start, 1}, start2{Effect::Kind::start, 2},
    stop1{Effect::Kind::stop, 1};
// Compared word for word, both after a declined prompt and after permission is revoked.
const std::string needsPermission =
    "Screen sharing is needed. Allow Stylora in your desktop's screen-sharing dialog, then "
    "choose Share.";

}  // namespace

TEST(CaptureLifecycle, OrderedStartsAndStops) {
    CaptureLifecycle life;
    EXPECT_EQ(life.setWant(true), start1);
    EXPECT_EQ(life.setWant(true), std::nullopt);  // only records the wish
    // A start under way is not interrupted. The stop is issued once that start reports back.
    EXPECT_EQ(life.setWant(false), std::nullopt);
    EXPECT_EQ(life.didStart(2, true, false), std::nullopt);  // not this start
    EXPECT_EQ(life.didStart(1, true, false), stop1);         // passes through running
    EXPECT_EQ(life.state(), (CaptureLifecycle::State{Kind::stopping, 1}));
    // The true passed here asks for capture again although the last setWant was false, so the
    // finished stop leads straight to start 2.
    EXPECT_EQ(life.didStop(1, true), start2);
    // Number 1 no longer matches, so the report must not disturb start 2, which is still under
    // way.
    EXPECT_EQ(life.didStop(1, true), std::nullopt);  // late completion of the old stop
    EXPECT_EQ(life.state(), (CaptureLifecycle::State{Kind::starting, 2}));
    EXPECT_EQ(life.didStart(2, true, true), std::nullopt);
    EXPECT_TRUE(life.isRunning());
    EXPECT_EQ(life.setWant(false), (Effect{Effect::Kind::stop, 2}));
    EXPECT_EQ(life.didStop(2, false), std::nullopt);
    EXPECT_FALSE(life.isActive());
}

TEST(CaptureLifecycle, FailedStart) {
    CaptureLifecycle life;
    life.setWant(true);
    EXPECT_EQ(life.didStart(1, false, true), std::nullopt);
    EXPECT_FALSE(life.isActive());
    // A failed start also drops the wish, so there is no retry until setWant is called again. That
    // call gets number 2, since the failed start used up 1.
    EXPECT_FALSE(life.want());
    EXPECT_EQ(life.setWant(true), start2);
}

TEST(ShareGate, PermissionAndStatus) {
    ShareGate gate;
    EXPECT_EQ(gate.statusText(), "Not sharing");
    EXPECT_EQ(gate.startSharing("Main display"), ShareGate::Effect::requestPermission);
    gate.permissionChanged(false);
    // Learning that permission is absent does not count as a refusal, so the prompt may still be
    // requested. Only the declined answer below redirects to the system settings.
    EXPECT_EQ(gate.startSharing("Main display"), ShareGate::Effect::requestPermission);
    gate.permissionAnswered(false);  // the user declined the prompt
    EXPECT_EQ(gate.startSharing("Main display"), ShareGate::Effect::openSystemSettings);
    EXPECT_EQ(gate.statusText(), needsPermission);

    gate.permissionChanged(true);
    EXPECT_EQ(gate.startSharing("Main display"), ShareGate::Effect::none);
    // Being live takes both sharing and a connected peer, and the peer is still absent.
    EXPECT_FALSE(gate.isLive());
    gate.setPeerConnected(true);
    EXPECT_TRUE(gate.isLive());
    gate.permissionChanged(false);  // revoked while sharing
    EXPECT_FALSE(gate.isSharing());
    EXPECT_EQ(gate.statusText(), needsPermission);
    gate.permissionChanged(true);
    // The reason for the stop was recorded at the revocation but stayed hidden behind the
    // permission text until permission came back.
    EXPECT_EQ(gate.statusText(), "Stopped: screen sharing was turned off");
    // A new start clears the recorded reason, so the earlier stop text does not return.
    gate.startSharing("Window");
    EXPECT_EQ(gate.statusText(), "Not sharing");
    gate.sharingStopped("The iPad went away");
    EXPECT_EQ(gate.statusText(), "Stopped: The iPad went away");
    // A deliberate stop leaves no reason behind and also wipes the one just shown.
    gate.stopSharing();
    EXPECT_EQ(gate.statusText(), "Not sharing");
}

TEST(PointerChange, Touches) {
    const SourceFrame area{0, 0, 100, 100};
    struct Case {
        std::optional<ScreenPoint> from, to;
        std::optional<SourceFrame> area;
        bool touches;
    };
    // With an area, one end of the move within 32 points of it is enough: 100 + 32 = 132 still
    // counts, 140 does not. Without an area, any real move counts. A NaN coordinate does not count
    // as inside.
    const Case cases[] = {
        {std::nullopt, std::nullopt, area, false},
        {ScreenPoint{5, 5}, ScreenPoint{5, 5}, std::nullopt, false},
        {ScreenPoint{500, 5}, ScreenPoint{600, 5}, std::nullopt, true},
        {ScreenPoint{140, 5}, ScreenPoint{141, 5}, area, false},   // 40 points outside
        {ScreenPoint{120, 5}, ScreenPoint{300, 5}, area, true},    // 20 points outside
        {ScreenPoint{132, 132}, ScreenPoint{300, 5}, area, true},  // the edge counts
        {std::nullopt, ScreenPoint{50, 50}, area, true},
        {ScreenPoint{NAN, 5}, ScreenPoint{300, 5}, area, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PointerChange::touches(c.from, c.to, c.area), c.touches);
}

TEST(CaptureChange, ClassifyAndHandOn) {
    using namespace CaptureChanges;
    EXPECT_EQ(classify(std::nullopt, 3, true), CaptureChange::none);
    EXPECT_EQ(classify(1, std::nullopt, true), CaptureChange::unchanged);
    EXPECT_EQ(classify(2, 3, false), CaptureChange::none);
    // With a first argument of 0 the other two decide: a zero count is unchanged unless the flag
    // is true, and a missing count is taken as changed. For the nonzero values above, neither a
    // count nor a true flag yields a change.
    EXPECT_EQ(classify(0, 0, false), CaptureChange::unchanged);
    EXPECT_EQ(classify(0, 0, true), CaptureChange::changed);
    EXPECT_EQ(classify(0, std::nullopt, false), CaptureChange::changed);

    using Frame = MarkedFrame<int>;
    const std::optional<int> none;
    EXPECT_EQ(frameToSend<int>(CaptureChange::changed, 2, 1), (Frame{2, true}));
    // A change without a new frame sends nothing, because resending the old frame marked as
    // changed would be wrong. An unchanged result may fall back to the kept frame, marked false.
    EXPECT_EQ(frameToSend<int>(CaptureChange::changed, none, 1), std::nullopt);
    EXPECT_EQ(frameToSend<int>(CaptureChange::unchanged, none, 1), (Frame{1, false}));
    EXPECT_EQ(frameToSend<int>(CaptureChange::unchanged, 2, 1), (Frame{2, false}));
    EXPECT_EQ(frameToSend<int>(CaptureChange::none, 2, 1), std::nullopt);
    EXPECT_EQ(keepLatest<int>(Frame{2, true}, 1), 2);
    // Only a frame marked as changed replaces the kept one, so 1 stays although 2 was sent.
    EXPECT_EQ(keepLatest<int>(Frame{2, false}, 1), 1);
    EXPECT_EQ(keepLatest<int>(std::nullopt, 1), 1);
}
