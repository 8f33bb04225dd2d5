/*
 * Drives ProbeRunner::run and its countdown with a clock that never really waits and a sink that
 * records posts and can be told to fail. Each run takes a plan, the sink, the clock and two
 * predicates, one for cancellation and one for posting permission, and the tests check both the
 * returned outcome and what reached the sink. The central rule is that a run stopped early still
 * tries to lift the pen and leave proximity, as far as the steps already taken require. Other
 * tests cover skipped events, odd plans, the step limit and deadline overflow.
 */
#include "tools/tablet-probe/ProbeRunner.h"
#include "PenInputCore/RecordingEventSink.h"
#include "tools/tablet-probe/CancellationFlag.h"
#include "tools/tablet-probe/ProbePlanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

using namespace vellox::probe;

namespace {

// Time moves only when the runner sleeps, straight to the deadline.
class SteppingClock final : public ProbeClock {
public:
    // The start is not zero, so a runner that treated offsets as absolute times would produce
    // different deadlines.
    explicit SteppingClock(uint64_t start = 1'000) : current(start) {}
    uint64_t now() override { return current; }
    // Every requested deadline is kept, even one already past. Taking the larger value stops time
    // from running backwards when a deadline lies behind the current time.
    void sleep(uint64_t until) override {
        deadlines.push_back(until);
        current = std::max(current, until);
    }

    // Nanoseconds, on the same scale as the deadlines and the plan's offsets.
    uint64_t current;
    std::vector<uint64_t> deadlines;
};

// The same size as the rect the plans are drawn on, so defaultPlan gives 964 steps: enter at 0,
// down at 241, drags from 242 to 721, up at 722 and exit at 963.
const DisplayRect display(0, 0, 1920, 1080);

ProbePlan defaultPlan() {
    ProbeConfiguration configuration;
    return ProbePlanner::plan(configuration, TabletSpace::standard,
                              display.inset(configuration.margin), display);
}

// Everything but the action and x is fixed. The pressure of 0.5 applies to hovers too, since these
// events only have to be distinguishable and not realistic.
ProbeEvent eventAt(ProbeAction action, double x) {
    return ProbeEvent(action, PenSample({x, 10}, {1, 1}, 0.5, Tilt(), 0), PenPointer::pen);
}

// A plan of the given actions, all due at once.
ProbePlan planOf(std::initializer_list<ProbeAction> actions) {
    // Built directly, without the planner, so that sequences the planner does not produce can be
    // run as well.
    ProbePlan plan{{}, 0, display, display};
    // Each event gets its own x, 0, 1, 2 and so on, so samples differ between steps.
    double x = 0;
    for (ProbeAction action : actions)
        plan.steps.push_back({0, eventAt(action, x++)});
    return plan;
}

// Cancelled once the sink has seen this many posts: the run sees it after the next sleep.
auto cancelAfterPosts(const RecordingEventSink& sink, std::size_t posts) {
    // The sink is captured by reference and must outlive the run. Its count includes release posts
    // and skipped events, so a limit of 0 is already met before the first step.
    return [&sink, posts] { return sink.postCount() >= posts; };
}

// Their meaning depends on the position in the call: in run, the fourth argument says whether to
// cancel and the fifth whether posting is permitted. Passing never and then always is an
// undisturbed run.
auto always = [] { return true; };
auto never = [] { return false; };

}  // namespace

TEST(ProbeRunner, RunsTheWholePlanOnTime) {
    const ProbePlan plan = defaultPlan();
    RecordingEventSink sink;
    SteppingClock clock(5'000);
    const ProbeOutcome outcome = ProbeRunner::run(plan, sink, clock, never, always);

    // Both lists are empty because the plan's own up and exit already released the pen, leaving
    // nothing for the runner to add.
    EXPECT_EQ(outcome,
              (ProbeOutcome{ProbeOutcome::Ending::completed(), 964, {}, {}, false, false, false}));
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(outcome.reportLines(), (std::vector<std::string>{"done: 964 events posted",
                                                               "pen lifted and out of proximity"}));
    // There is one sleep per step, including the first, whose offset is 0.
    ASSERT_EQ(clock.deadlines.size(), 964u);
    for (std::size_t k = 0; k < plan.steps.size(); ++k) {
        // Deadlines are the clock's reading at the start plus the step's offset, so time spent on
        // one post does not push back the later ones.
        EXPECT_EQ(clock.deadlines[k], 5'000 + plan.steps[k].offsetNanoseconds);
    }
    ASSERT_EQ(sink.postCount(), 964u);
    // Spot check in the middle of the drags that the event reaches the sink unchanged.
    EXPECT_EQ(std::get<ProbeEvent>(sink.entries()[500].input), plan.steps[500].event);
}

TEST(ProbeRunner, CancellationAlwaysLiftsAndLeavesProximity) {
    const ProbePlan plan = defaultPlan();
    // Each case stops the same plan at a different pen state. The expected total is the posts
    // before the stop plus the releases, for example 242 + 2 = 244 just after the down.
    const struct {
        std::size_t cancelAfter;  // posts before the flag is seen
        std::vector<ProbeAction> released;
        std::vector<std::string> report;
    } cases[] = {
        {0, {}, {"cancelled: 0 events posted", "nothing was posted"}},
        {1,
         {ProbeAction::proximityExit},
         {"cancelled: 2 events posted", "release posted: proximityExit",
          "pen lifted and out of proximity"}},
        {241,  // the down is the next step
         {ProbeAction::proximityExit},
         {"cancelled: 242 events posted", "release posted: proximityExit",
          "pen lifted and out of proximity"}},
        {242,  // just after the down
         {ProbeAction::up, ProbeAction::proximityExit},
         {"cancelled: 244 events posted", "release posted: up, proximityExit",
          "pen lifted and out of proximity"}},
        {600,  // mid-drag
         {ProbeAction::up, ProbeAction::proximityExit},
         {"cancelled: 602 events posted", "release posted: up, proximityExit",
          "pen lifted and out of proximity"}},
        {963,  // only the exit is left
         {ProbeAction::proximityExit},
         {"cancelled: 964 events posted", "release posted: proximityExit",
          "pen lifted and out of proximity"}},
    };
    for (const auto& c : cases) {
        // A new sink per case, because both the cancellation limit and the entry indices count
        // from its first post.
        RecordingEventSink sink;
        SteppingClock clock;
        const ProbeOutcome outcome =
            ProbeRunner::run(plan, sink, clock, cancelAfterPosts(sink, c.cancelAfter), always);
        EXPECT_EQ(outcome.ending, ProbeOutcome::Ending::cancelled()) << c.cancelAfter;
        EXPECT_EQ(outcome.released, c.released) << c.cancelAfter;
        EXPECT_TRUE(outcome.releaseFailures.empty());
        EXPECT_FALSE(outcome.buttonMayBeDown) << c.cancelAfter;
        EXPECT_FALSE(outcome.mayBeInProximity) << c.cancelAfter;
        // A cancelled run does not count as a success even when the pen was released completely.
        EXPECT_FALSE(outcome.succeeded());
        EXPECT_EQ(outcome.reportLines(), c.report) << c.cancelAfter;

        // The release is posted at the last sample with no pressure.
        ASSERT_EQ(sink.postCount(), c.cancelAfter + c.released.size());
        // With 0 posts there are no releases, so the body does not run and the index cancelAfter -
        // 1 cannot wrap below zero.
        for (std::size_t i = 0; i < c.released.size(); ++i) {
            const auto& release = std::get<ProbeEvent>(sink.entries()[c.cancelAfter + i].input);
            const PenSample& last = plan.steps[c.cancelAfter - 1].event.sample;
            // Keeping the last position means the release does not draw or jump anywhere; only the
            // pressure changes.
            EXPECT_EQ(release.sample, last.withPressure(0));
        }
    }
}

TEST(ProbeRunner, ReleaseFailuresAreListedAndWarned) {
    const ProbePlan plan = defaultPlan();
    RecordingEventSink sink;
    // Posts are numbered from 0, so 600 is the first one after the 600 plan steps: the release's
    // up.
    sink.throwAtPost(600, "device gone");
    SteppingClock clock;
    const ProbeOutcome outcome =
        ProbeRunner::run(plan, sink, clock, cancelAfterPosts(sink, 600), always);
    // The failed up does not stop the runner from trying the exit, which succeeds and gives 600 +
    // 1 = 601 posts.
    EXPECT_EQ(outcome.released, std::vector<ProbeAction>{ProbeAction::proximityExit});
    EXPECT_EQ(outcome.releaseFailures,
              (std::vector<ReleaseFailure>{{ProbeAction::up, "device gone"}}));
    // The two flags are independent: the exit got through, so only the button remains in doubt.
    EXPECT_TRUE(outcome.buttonMayBeDown);
    EXPECT_FALSE(outcome.mayBeInProximity);
    EXPECT_EQ(outcome.reportLines(),
              (std::vector<std::string>{
                  "cancelled: 601 events posted", "release posted: proximityExit",
                  "RELEASE FAILED: up (device gone)",
                  "WARNING: the left button may still be down. Click the physical mouse or "
                  "touchpad once to clear it."}));

    // A post that fails mid-drag, then both releases: the button warning wins.
    SteppingClock clock2;
    RecordingEventSink failing;
    // Failed attempts use up a number as well: 400 is a drag of the plan, 401 the release's up and
    // 402 its exit.
    failing.throwAtPost(400, "gone");
    failing.throwAtPost(401, "still gone");
    failing.throwAtPost(402, "still gone");
    const ProbeOutcome failed = ProbeRunner::run(plan, failing, clock2, never, always);
    // The ending keeps the first error. Errors during the release are listed separately and do not
    // replace it.
    EXPECT_EQ(failed.ending, ProbeOutcome::Ending::failed("gone"));
    EXPECT_TRUE(failed.buttonMayBeDown);
    EXPECT_TRUE(failed.mayBeInProximity);
    // Both flags are set, yet a single warning is printed, the one about the button.
    EXPECT_EQ(failed.reportLines(),
              (std::vector<std::string>{
                  "error: posting failed (gone); 400 events posted",
                  "RELEASE FAILED: up (still gone)", "RELEASE FAILED: proximityExit (still gone)",
                  "WARNING: the left button may still be down. Click the physical mouse or "
                  "touchpad once to clear it."}));
}

TEST(ProbeRunner, SkippedEventsCountNothingButMoveThePen) {
    const ProbePlan plan = defaultPlan();
    // In this mode the encoder produces nothing for entering and leaving proximity, so the sink
    // has nothing to post for those two steps.
    RecordingEventSink sink(ProbeEventEncoder{TabletIdentity::standard, ProbeOutputMode::plainMouse,
                                              ProximityStyle::tabletProximityEvent});
    SteppingClock clock;
    const ProbeOutcome completed = ProbeRunner::run(plan, sink, clock, never, always);
    EXPECT_EQ(completed.ending, ProbeOutcome::Ending::completed());
    // 964 steps less the skipped enter and exit.
    EXPECT_EQ(completed.posted, 962);
    EXPECT_FALSE(completed.mayBeInProximity);

    // Uses the same encoder but an empty record, so the limit of 300 counts from this run. The
    // clock carries on from where the first run left it, which does no harm as each run takes its
    // own start.
    RecordingEventSink cancelledSink(sink.encoder);
    const ProbeOutcome cancelled =
        ProbeRunner::run(plan, cancelledSink, clock, cancelAfterPosts(cancelledSink, 300), always);
    EXPECT_EQ(cancelled.posted, 300);  // 299 after the skipped enter, and the release's up
    // The exit is attempted too, but being skipped it is not listed among the releases.
    EXPECT_EQ(cancelled.released, std::vector<ProbeAction>{ProbeAction::up});
    EXPECT_FALSE(cancelled.buttonMayBeDown);
    EXPECT_FALSE(cancelled.mayBeInProximity) << "a skipped exit still counts as leaving";
    EXPECT_EQ(cancelled.reportLines().back(), "pen lifted and out of proximity");
}

TEST(ProbeRunner, PermissionRevokedMidRun) {
    const ProbePlan plan = defaultPlan();
    RecordingEventSink sink;
    SteppingClock clock;
    std::vector<std::size_t> askedAt;
    // Returns true at 0 posts and false from 24 on. Recording the post count at each call shows
    // when the runner asks.
    const ProbeOutcome outcome = ProbeRunner::run(plan, sink, clock, never, [&] {
        askedAt.push_back(sink.postCount());
        return sink.postCount() < 24;
    });
    // The stop comes after 24 posts, the enter and 23 hovers. The release's exit makes 25, and the
    // final question follows it, because the release needs the permission too.
    EXPECT_EQ(askedAt, (std::vector<std::size_t>{0, 24, 25})) << "before 0 and 24, and at the end";
    EXPECT_EQ(outcome.ending, ProbeOutcome::Ending::permissionRevoked());
    EXPECT_TRUE(outcome.permissionLost);
    EXPECT_EQ(outcome.released, std::vector<ProbeAction>{ProbeAction::proximityExit});
    EXPECT_EQ(outcome.reportLines(),
              (std::vector<std::string>{
                  "error: event-posting permission was revoked mid-run; 25 events posted",
                  "release posted: proximityExit", "pen lifted and out of proximity",
                  "WARNING: posting permission is missing, and the desktop drops events silently "
                  "without it, so the release may not have arrived. Click the physical mouse or "
                  "touchpad once."}));

    // Asked every 24 steps through a whole run; missing only at the end still counts.
    RecordingEventSink sink2;
    int asked = 0;
    // The checks fall before steps 0, 24, 48 and so on up to 960, which makes 41, and one more
    // follows the last step. Only that 42nd answer is false.
    const ProbeOutcome late = ProbeRunner::run(plan, sink2, clock, never, [&] {
        return ++asked <= 41;  // ceil(964 / 24) = 41 checks during the run
    });
    EXPECT_EQ(asked, 42);
    // The ending stays completed since every step ran, but the lost permission alone is enough to
    // deny success.
    EXPECT_EQ(late.ending, ProbeOutcome::Ending::completed());
    EXPECT_TRUE(late.permissionLost);
    EXPECT_FALSE(late.succeeded());
}

TEST(ProbeRunner, OddPlans) {
    RecordingEventSink sink;
    SteppingClock clock;
    // An empty plan counts as a success, and the sink stays empty for the next run, whose actions
    // are compared as a whole.
    const ProbeOutcome empty = ProbeRunner::run(planOf({}), sink, clock, never, always);
    EXPECT_EQ(empty.reportLines(),
              (std::vector<std::string>{"done: 0 events posted", "nothing was posted"}));
    EXPECT_TRUE(empty.succeeded());

    // A plan the planner would never make stops before the wrong event is posted.
    const ProbeOutcome wrong = ProbeRunner::run(
        planOf({ProbeAction::proximityEnter, ProbeAction::drag}), sink, clock, never, always);
    // The transition is checked before posting, so the drag never reaches the sink. The enter did,
    // and therefore the exit is released.
    EXPECT_EQ(wrong.ending,
              ProbeOutcome::Ending::failed("invalid pen transition: drag while hovering"));
    EXPECT_EQ(wrong.released, std::vector<ProbeAction>{ProbeAction::proximityExit});
    EXPECT_EQ(sink.postedActions(),
              (std::vector<ProbeAction>{ProbeAction::proximityEnter, ProbeAction::proximityExit}));

    // Only the first 10000 steps of a longer plan run.
    ProbePlan longPlan = planOf({ProbeAction::proximityEnter});
    // With the enter, these hovers and the exit the plan has 10002 steps. The enter and 9999
    // hovers run, the plan's own exit is cut off, and the runner's release posts one instead:
    // 10001 in all.
    for (int i = 0; i < 10'000; ++i)
        longPlan.steps.push_back({0, eventAt(ProbeAction::hover, 1)});
    longPlan.steps.push_back({0, eventAt(ProbeAction::proximityExit, 1)});
    RecordingEventSink longSink;
    const ProbeOutcome cut = ProbeRunner::run(longPlan, longSink, clock, never, always);
    EXPECT_EQ(cut.ending, ProbeOutcome::Ending::completed());
    EXPECT_EQ(cut.posted, 10'001);
    EXPECT_EQ(cut.released, std::vector<ProbeAction>{ProbeAction::proximityExit});

    // Deadlines saturate instead of wrapping.
    ProbePlan far = planOf({ProbeAction::proximityEnter, ProbeAction::proximityExit});
    // Added to the start time of 100 this would pass the 64-bit maximum and wrap to 89, a deadline
    // already past. The runner has to hold it at the maximum.
    far.steps[1].offsetNanoseconds = std::numeric_limits<uint64_t>::max() - 10;
    SteppingClock farClock(100);
    ProbeRunner::run(far, sink, farClock, never, always);
    EXPECT_EQ(farClock.deadlines,
              (std::vector<uint64_t>{100, std::numeric_limits<uint64_t>::max()}));
}

TEST(ProbeRunner, Countdown) {
    SteppingClock clock(0);
    std::vector<int64_t> announced;
    auto announce = [&](int64_t n) { announced.push_back(n); };

    EXPECT_TRUE(ProbeRunner::countdown(0, clock, never, announce));
    // Zero or negative seconds neither sleep nor announce anything, but cancellation is still
    // looked at, so this returns false where the call above returns true.
    EXPECT_FALSE(ProbeRunner::countdown(-3, clock, always, announce));
    EXPECT_TRUE(clock.deadlines.empty());
    EXPECT_TRUE(announced.empty());

    EXPECT_TRUE(ProbeRunner::countdown(3, clock, never, announce));
    EXPECT_EQ(announced, (std::vector<int64_t>{3, 2, 1}));
    // Each second is slept in ten slices of 100 ms so that a cancellation is noticed quickly: 3 x
    // 10 = 30.
    ASSERT_EQ(clock.deadlines.size(), 30u);
    for (std::size_t i = 0; i < 30; ++i)
        EXPECT_EQ(clock.deadlines[i], (i + 1) * 100'000'000);

    // Cancelled during the second slice of the first second: seen after two slices.
    SteppingClock cancelClock(0);
    announced.clear();
    CancellationFlag flag;
    EXPECT_FALSE(ProbeRunner::countdown(
        3, cancelClock,
        [&] {
            // The flag is raised once two slices have been slept and stays raised, so the
            // countdown must stop before a third slice and before announcing 2.
            if (cancelClock.deadlines.size() == 2) flag.cancel();
            return flag.isCancelled();
        },
        announce));
    EXPECT_EQ(cancelClock.deadlines.size(), 2u);
    EXPECT_EQ(announced, std::vector<int64_t>{3});

    // At most a minute is counted down.
    SteppingClock longClock(0);
    announced.clear();
    // 1000 is cut to 60 before the first announcement, and 60 x 10 slices give the 600 deadlines.
    EXPECT_TRUE(ProbeRunner::countdown(1'000, longClock, never, announce));
    EXPECT_EQ(announced.front(), 60);
    EXPECT_EQ(longClock.deadlines.size(), 600u);
}
