/*
 * Checks the link-quality display from reading to pixels. A reading becomes chip text and a
 * colour, or goes through the synth, which turns it into a rhythm and that rhythm into arrival
 * times. The strip walks arrival times in order and turns them into ticks with an age and a lift,
 * while the cadence says when to redraw. The notice tracker keeps state between calls, so the
 * order of its updates matters: the first reading sets the baseline that later ones are compared
 * with. Times are in nanoseconds, except for the cadence, which counts in seconds.
 */
#include "VelloxCompanionCore/PulseChip.h"
#include "VelloxCompanionCore/PulseNoticeTracker.h"
#include "VelloxCompanionCore/PulseStrip.h"
#include "VelloxCompanionCore/PulseSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace vellox::companion;
using vellox::link::LinkCause;
using vellox::link::LinkGrade;
using vellox::link::LinkQualityReading;
using vellox::link::LinkQualityRoute;

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr double infinity = std::numeric_limits<double>::infinity();

// Fields not set here keep their defaults; the rhythm tests fill in the delay or the causes
// afterwards.
LinkQualityReading reading(LinkQualityRoute route, LinkGrade grade, std::optional<int> displayMs) {
    LinkQualityReading result;
    result.route = route;
    result.grade = grade;
    result.displayMs = displayMs;
    return result;
}

TEST(PulseChip, TextsByRoute) {
    const PulseChip wifi(reading(LinkQualityRoute::wifi, LinkGrade::good, 12));
    EXPECT_EQ(wifi.text(), "Wi-Fi \u00B7 12 ms \u00B7 Good");
    EXPECT_EQ(wifi.spoken(), "Wi-Fi, 12 millisecond round trip, Good");
    EXPECT_EQ(wifi.milliseconds, 12);

    // Over USB the round trip is dropped even though the reading carries 3 ms, so both the text
    // and the number must be absent.
    const PulseChip cable(reading(LinkQualityRoute::usb, LinkGrade::excellent, 3));
    EXPECT_EQ(cable.text(), "USB \u00B7 Excellent");
    EXPECT_EQ(cable.spoken(), "USB, Excellent");
    EXPECT_FALSE(cable.ms);
    EXPECT_FALSE(cable.milliseconds);

    const PulseChip direct(reading(LinkQualityRoute::direct, LinkGrade::poor, std::nullopt));
    EXPECT_EQ(direct.text(), "Direct \u00B7 Poor");
    EXPECT_EQ(direct.grade, LinkGrade::poor);
}

TEST(PulseStyle, Palette) {
    EXPECT_EQ(PulseStyle::rgb(std::nullopt), 0x5B5B62u);
    EXPECT_EQ(PulseStyle::rgb(LinkGrade::good), 0x4FD18Bu);
    // No value means the word keeps its ordinary colour; fair and poor are the grades that tint
    // it.
    EXPECT_EQ(PulseStyle::wordRGB(LinkGrade::excellent), std::nullopt);
    EXPECT_EQ(PulseStyle::wordRGB(LinkGrade::good), std::nullopt);
    EXPECT_EQ(PulseStyle::wordRGB(LinkGrade::fair), 0xFFB547u);
    EXPECT_EQ(PulseStyle::wordRGB(LinkGrade::poor), 0xFF6B4Fu);
    // Each channel is divided by 255: 0x33 is 51, and 51 / 255 = 0.2.
    EXPECT_EQ(PulseStyle::components(0xFF3300), (PulseStyle::Components{1.0, 0.2, 0.0}));
}

TEST(PulseStrip, LiftAndWindow) {
    // Lift rises in a straight line from 20 to 80 ms, so 50 ms gives (50 - 20) / 60 = 0.5. From
    // 250 ms on it falls back to 0, and the pair one nanosecond apart pins that edge.
    const std::pair<uint64_t, double> lifts[] = {{0, 0},       {20 * ms, 0},     {50 * ms, 0.5},
                                                 {80 * ms, 1}, {249'999'999, 1}, {250 * ms, 0}};
    for (const auto& [gap, lift] : lifts)
        EXPECT_DOUBLE_EQ(PulseStrip::lift(gap), lift) << gap;

    // The results fit 18 ms per unit, held between 380 and 7200 ms: 100 gives 1800, 10 would give
    // 180 and is raised, 1000 would give 18000 and is cut. Infinity takes the lower limit, not the
    // upper one, as zero and NaN do.
    EXPECT_EQ(PulseStrip::window(0), 380 * ms);
    EXPECT_EQ(PulseStrip::window(infinity), 380 * ms);
    EXPECT_EQ(PulseStrip::window(std::nan("")), 380 * ms);
    EXPECT_EQ(PulseStrip::window(10), 380 * ms);
    EXPECT_EQ(PulseStrip::window(100), 1'800 * ms);
    EXPECT_EQ(PulseStrip::window(1'000), 7'200 * ms);

    // A larger argument gives a shorter bucket, with 40 ms as the floor; a negative argument lands
    // on that floor too.
    EXPECT_EQ(PulseWide::bucket(300), 90 * ms);
    EXPECT_EQ(PulseWide::bucket(1), 4'500 * ms);
    EXPECT_EQ(PulseWide::bucket(1e9), 40 * ms);
    EXPECT_EQ(PulseWide::bucket(-3), 40 * ms);
    // The base is the height times the fraction, 30 * 0.2 = 6, but at least 2.4, which replaces 30
    // * 0.01 = 0.3. Lift then stretches the tick from the base towards the last argument, and a
    // NaN lift counts as 0.
    EXPECT_DOUBLE_EQ(PulseWide::tickHeight(0, 30, 0.2, 30), 6);
    EXPECT_DOUBLE_EQ(PulseWide::tickHeight(0, 30, 0.01, 30), 2.4);
    EXPECT_DOUBLE_EQ(PulseWide::tickHeight(1, 30, 0.2, 30), 30);
    EXPECT_DOUBLE_EQ(PulseWide::tickHeight(std::nan(""), 30, 0.2, 30), 6);
    EXPECT_DOUBLE_EQ(PulseWide::tickHeight(0.5, 30, 0.2, 4), 6);  // no room above the base
}

TEST(PulseStrip, OnTimeSamplesShareABucketAndLateOnesStandAlone) {
    // Samples every 8 ms stay under the 20 ms where lift begins, so five of them merge into each
    // 40 ms bucket: 25 samples, 5 ticks.
    std::vector<uint64_t> steady;
    for (uint64_t t = 1'000 * ms; t < 1'200 * ms; t += 8 * ms)
        steady.push_back(t);
    const auto frame = PulseStrip::frame(steady, 1'200 * ms, 1'000 * ms, 40 * ms);
    EXPECT_EQ(frame.ticks.size(), 5u);  // 1000, 1040, 1080, 1120, 1160 ms
    for (const auto& tick : frame.ticks)
        EXPECT_EQ(tick.lift, 0);
    EXPECT_EQ(frame.ticks.front().age, 200 * ms);

    // With a 1 s bucket, one arrival after 100 ms of silence still gets its own, fully lifted tick.
    const uint64_t late[] = {2'000 * ms, 2'008 * ms, 2'108 * ms};
    const auto lifted = PulseStrip::frame(late, 2'200 * ms, 1'000 * ms, 1'000 * ms);
    // 2000 and 2008 merge; 2108 follows a gap of 100 ms, past the 80 ms of full lift, and is 92 ms
    // old at 2200.
    ASSERT_EQ(lifted.ticks.size(), 2u);
    EXPECT_EQ(lifted.ticks[1], (PulseTick{92 * ms, 1.0}));
}

TEST(PulseStrip, TheWalkStopsAtTheFutureAndSkipsInstantsOutOfOrder) {
    const uint64_t arrivals[] = {1'000 * ms, 1'050 * ms, 1'020 * ms,
                                 1'100 * ms, 5'000 * ms, 1'200 * ms};
    // The skipped instant must not become the previous arrival either: measured from 1020, the
    // sample at 1100 would have a gap of 80 ms and a lift of 1 instead of 0.5.
    const auto frame = PulseStrip::frame(arrivals, 1'150 * ms, 1'000 * ms, 40 * ms);
    // 1020 is skipped; 1100 is 50 ms after 1050 (lift 0.5); 5000 ends the walk before 1200.
    ASSERT_EQ(frame.ticks.size(), 3u);
    EXPECT_EQ(frame.ticks[0], (PulseTick{150 * ms, 0}));
    EXPECT_DOUBLE_EQ(frame.ticks[1].lift, 0.5);
    EXPECT_DOUBLE_EQ(frame.ticks[2].lift, 0.5);
    EXPECT_EQ(frame.ticks[2].age, 50 * ms);
    // Older samples than the window start still set the rhythm but draw nothing.
    const auto narrow = PulseStrip::frame(arrivals, 1'150 * ms, 60 * ms, 40 * ms);
    // The 60 ms window starts at 1090, which leaves 1100 as the one arrival inside it.
    ASSERT_EQ(narrow.ticks.size(), 1u);
    EXPECT_EQ(narrow.ticks[0].age, 50 * ms);
}

TEST(PulseStrip, KeepsTheNewestTicksAndFadesTheFlash) {
    std::vector<uint64_t> arrivals;
    for (uint64_t i = 0; i < 200; ++i)
        arrivals.push_back(i * 40 * ms);
    const uint64_t now = arrivals.back();
    // Arrivals 40 ms apart with 40 ms buckets give 200 ticks, more than the strip keeps. The
    // oldest are dropped: the front is 95 steps back, so 96 remain.
    const auto frame = PulseStrip::frame(arrivals, now, now, 40 * ms);
    ASSERT_EQ(frame.ticks.size(), PulseStrip::maxTicks);
    EXPECT_EQ(frame.ticks.front().age, 95 * 40 * ms);
    EXPECT_EQ(frame.ticks.back().age, 0u);

    const uint64_t one[] = {1'000 * ms};
    // The flash fades in a straight line over 140 ms after the newest arrival, so it is at half
    // after 70 ms.
    EXPECT_EQ(PulseStrip::frame(one, 1'000 * ms, 400 * ms, 0).flash, 1);
    EXPECT_DOUBLE_EQ(PulseStrip::frame(one, 1'070 * ms, 400 * ms, 0).flash, 0.5);
    EXPECT_EQ(PulseStrip::frame(one, 1'140 * ms, 400 * ms, 0).flash, 0);
    EXPECT_EQ(PulseStrip::frame({}, 1'140 * ms, 400 * ms, 0), PulseFrame::flat());
}

TEST(PulseStrip, StillStripsPerGrade) {
    // A still strip has 12 slots, here 100 ms each, with the tick in the middle of its slot: slot
    // 0 is 1150 ms old and slot 11 is 50 ms old.
    const uint64_t window = 1'200 * ms;
    EXPECT_EQ(PulseStrip::still(std::nullopt, window), PulseFrame::flat());
    const auto good = PulseStrip::still(LinkGrade::good, window);
    ASSERT_EQ(good.ticks.size(), 12u);
    EXPECT_EQ(good.ticks[0].age, 1'150 * ms);
    EXPECT_EQ(good.ticks[11].age, 50 * ms);

    const auto fair = PulseStrip::still(LinkGrade::fair, window);
    ASSERT_EQ(fair.ticks.size(), 11u);
    EXPECT_EQ(fair.ticks[6], (PulseTick{1'150 * ms - 7 * 100 * ms, 0.6}));  // slot 6 left out

    // Two slots are left out here, so tick indexes run behind slot numbers, by one at slot 3 and
    // by two at slot 9.
    const auto poor = PulseStrip::still(LinkGrade::poor, window);
    ASSERT_EQ(poor.ticks.size(), 10u);
    EXPECT_EQ(poor.ticks[2].lift, 1.0);  // slot 3
    EXPECT_EQ(poor.ticks[7].lift, 1.0);  // slot 9
}

TEST(PulseCadence, DatesAtMostThirtyASecondAndOnceWhilePaused) {
    // A rate of 120 is cut to 30 a second, and NaN falls back to 30 as well. The first date is the
    // start itself, not one interval later.
    auto fast = PulseCadence::dates(100, 120, false);
    EXPECT_DOUBLE_EQ(fast.interval, 1.0 / 30);
    EXPECT_EQ(PulseCadence::dates(0, 10, false).interval, 0.1);
    EXPECT_DOUBLE_EQ(PulseCadence::dates(0, std::nan(""), false).interval, 1.0 / 30);
    EXPECT_EQ(fast.next(), 100);
    EXPECT_DOUBLE_EQ(*fast.next(), 100 + 1.0 / 30);

    auto paused = PulseCadence::dates(7, 10, true);
    EXPECT_EQ(paused.next(), 7);
    EXPECT_EQ(paused.next(), std::nullopt);
}

TEST(PulseSynth, Rhythms) {
    EXPECT_EQ(PulseSynth::rhythm(reading(LinkQualityRoute::usb, LinkGrade::poor, 1)),
              PulseSynth::Rhythm{});
    EXPECT_EQ(PulseSynth::rhythm(reading(LinkQualityRoute::wifi, LinkGrade::good, 9)),
              (PulseSynth::Rhythm{0, 0, 3 * ms}));

    // A rhythm lists interval, stall and jitter. For a fair link the stall follows the 95th
    // percentile delay within 45 to 200 ms, so 500 becomes 200 and 10 becomes 45.
    auto fair = reading(LinkQualityRoute::wifi, LinkGrade::fair, 30);
    fair.delayP95Ms = 500;  // limited to 200
    EXPECT_EQ(PulseSynth::rhythm(fair), (PulseSynth::Rhythm{600 * ms, 200 * ms, 4 * ms}));
    fair.delayP95Ms = 10;
    EXPECT_EQ(PulseSynth::rhythm(fair), (PulseSynth::Rhythm{600 * ms, 45 * ms, 4 * ms}));

    auto stalls = reading(LinkQualityRoute::direct, LinkGrade::poor, 30);
    // The loss cause and the stall that fills its whole 100 ms period are passed over, and the 400
    // ms one supplies the rhythm. With no usable stall left, the poor grade falls back to its own
    // fixed rhythm.
    stalls.causes = {LinkCause::highLoss(80), LinkCause::periodicStalls(100, 100, 5),
                     LinkCause::periodicStalls(400, 60, 5)};
    EXPECT_EQ(PulseSynth::rhythm(stalls), (PulseSynth::Rhythm{400 * ms, 60 * ms, 3 * ms}));
    stalls.causes = {LinkCause::periodicStalls(100, 100, 5)};
    EXPECT_EQ(PulseSynth::rhythm(stalls), (PulseSynth::Rhythm{300 * ms, 90 * ms, 6 * ms}));
}

TEST(PulseSynth, Arrivals) {
    EXPECT_TRUE(PulseSynth::arrivals({}, 5 * ms, 5 * ms).empty());
    // Samples sit on multiples of 8 ms counted from zero, not from the start of the span;
    // otherwise the first would be at 11 ms.
    const auto even = PulseSynth::arrivals({}, 3 * ms, 43 * ms);
    EXPECT_EQ(even, (std::vector<uint64_t>{8 * ms, 16 * ms, 24 * ms, 32 * ms, 40 * ms}));

    // Only the last 6 s, and nothing in the stalls but the samples released at their end.
    const PulseSynth::Rhythm poor{300 * ms, 90 * ms, 6 * ms};
    const uint64_t to = 20'000 * ms;
    const auto made = PulseSynth::arrivals(poor, 0, to);
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(std::ranges::is_sorted(made));
    EXPECT_GE(made.front(), to - PulseSynth::maxSpanNanos);
    EXPECT_LE(made.back(), to);
    // Only a sample due just before a stall may slip into it, by its jitter.
    for (uint64_t t : made) {
        // The stall opens each interval: with these numbers an offset from 6 up to 90 ms within
        // the 300 is forbidden, and 90 itself is the release.
        const uint64_t into = t % poor.intervalNanos;
        EXPECT_FALSE(into >= poor.jitterNanos && into < poor.stallNanos) << t;
    }

    // Ends even when `to` is the last instant there is.
    const uint64_t last = std::numeric_limits<uint64_t>::max();
    // One more 8 ms step from here would overflow and wrap to a small time, which a plain
    // comparison with `to` would accept without end.
    EXPECT_FALSE(PulseSynth::arrivals({}, last - 100 * ms, last).empty());
}

TEST(PulseNoticeTracker, TellsGradeChangesWhenThePenIsUp) {
    PulseNoticeTracker tracker;
    const auto good = reading(LinkQualityRoute::wifi, LinkGrade::good, 12);
    const auto fair = reading(LinkQualityRoute::wifi, LinkGrade::fair, 40);
    // The first reading has nothing to be compared with, so it is recorded without a notice.
    EXPECT_EQ(tracker.update(good, false), std::nullopt);
    EXPECT_EQ(tracker.update(fair, false), "Wi-Fi \u00B7 Fair \u00B7 40 ms");

    PulseNoticeTracker drawing;
    drawing.update(good, true);
    // The second argument says the pen is drawing: the change is held as pending and handed out
    // once, when the pen lifts.
    EXPECT_EQ(drawing.update(fair, true), std::nullopt);
    EXPECT_EQ(drawing.pending, fair);
    EXPECT_EQ(drawing.penLifted(), "Wi-Fi \u00B7 Fair \u00B7 40 ms");
    EXPECT_EQ(drawing.penLifted(), std::nullopt);

    // Back to the shown grade while drawing drops the held notice.
    drawing.update(good, true);
    // Lifting the pen above made fair the shown grade, so good is a pending change and this second
    // fair cancels it.
    drawing.update(fair, true);
    EXPECT_EQ(drawing.penLifted(), std::nullopt);
}

TEST(PulseNoticeTracker, RouteChanges) {
    PulseNoticeTracker tracker;
    tracker.update(reading(LinkQualityRoute::wifi, LinkGrade::good, 12), false);
    EXPECT_EQ(tracker.update(reading(LinkQualityRoute::direct, LinkGrade::good, 5), false),
              "Switched to Direct \u00B7 5 ms");
    // The cable is the user's own choice: no notice either way.
    EXPECT_EQ(tracker.update(reading(LinkQualityRoute::usb, LinkGrade::excellent, 1), false),
              std::nullopt);
    // A silent change is still recorded, so the next reading is compared with the cable and not
    // with the earlier route.
    EXPECT_EQ(tracker.shown,
              (PulseNoticeTracker::Key{LinkQualityRoute::usb, LinkGrade::excellent}));
    EXPECT_EQ(tracker.update(reading(LinkQualityRoute::wifi, LinkGrade::poor, 90), false),
              std::nullopt);
    // Losing the reading clears the tracker to its initial state, so the next reading is a first
    // one again.
    EXPECT_EQ(tracker.update(std::nullopt, false), std::nullopt);
    EXPECT_EQ(tracker, PulseNoticeTracker{});
    EXPECT_EQ(PulseNoticeTracker::text(reading(LinkQualityRoute::usb, LinkGrade::good, 2), false),
              "USB \u00B7 Good");
}

}  // namespace
