/*
 * Exercises the rules that pick a capture rate, change it while streaming and ask the display for
 * a matching refresh rate. The governor keeps state between calls: each `decide` stands for one
 * measuring window and returns a change or nothing, so the order and number of calls in a test are
 * part of what it checks. Most inputs come from two helpers, one sitting exactly on the drop limit
 * and one exactly on the restore limit, which tests then spoil in one field. The present rate
 * rules are called without an object, on plain values, timestamps and receiver reports.
 */
#include "DisplayCore/CaptureRateGovernor.h"
#include "DisplayCore/PresentRatePolicy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellox::display;
using Inputs = CaptureRateGovernor::Inputs;
using Change = CaptureRateGovernor::Change;
using Reason = CaptureRateGovernor::Reason;

TEST(DisplayRefreshRate, CaptureRate) {
    struct Case {
        std::optional<double> refresh;
        std::optional<int64_t> fallback;
        int64_t expected;
    };
    // A report below 24 or not finite is rejected, and the fallback has to pass the same floor. So
    // {0.0, 15} rejects both numbers and lands on the default of 60, while {infinity, 48} uses the
    // 48. The cap of 120 comes last and applies to either source.
    const Case cases[] = {
        {59.94, std::nullopt, 60},
        {119.88, std::nullopt, 120},
        {144.0, std::nullopt, 120},
        {std::nullopt, 30, 30},
        {std::nullopt, std::nullopt, 60},
        {0.0, 15, 60},
        {23.9, 240, 120},  // too low a report: the fallback, capped
        {24.0, std::nullopt, 24},
        {std::numeric_limits<double>::infinity(), 48, 48},
        {std::nan(""), std::nullopt, 60},
        {74.5, std::nullopt, 75},  // halves away from zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayRefreshRate::captureRate(c.refresh, c.fallback), c.expected)
            << c.refresh.value_or(-1) << " / " << c.fallback.value_or(-1);
    EXPECT_EQ(DisplayRefreshRate::allowedRange(240), (DisplayRefreshRate::Range{1, 120}));
    // The upper end is held at 1 or more, so a display rate of 0 still gives a valid range.
    EXPECT_EQ(DisplayRefreshRate::allowedRange(0), (DisplayRefreshRate::Range{1, 1}));
}

namespace {

// 14,000,000 of 20,000,000 is exactly 70 %, the highest share that still counts as over budget
// when the rate is held down.
Inputs overBudget() {
    return {14'000'000, 20'000'000, true, true, LinkHealth::good, ThermalLevel::nominal};
}
// 19,000,000 of 20,000,000 is exactly 95 %, the lowest share that counts as headroom.
Inputs headroom(std::optional<LinkHealth> health = LinkHealth::good) {
    return {19'000'000, 20'000'000, true, false, health, ThermalLevel::nominal};
}

}  // namespace

// 60 is the rate that both kinds of drop go to, so a governor already there has nothing to change,
// however often budget and heat ask.
TEST(CaptureRateGovernor, SixtyHertzDisplayNeverChanges) {
    CaptureRateGovernor governor(60);
    auto hot = overBudget();
    hot.thermal = ThermalLevel::critical;
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(governor.decide(overBudget()));
        EXPECT_FALSE(governor.decide(hot));
    }
    EXPECT_EQ(governor.rate(), 60);
    EXPECT_EQ(governor.budgetRate(), 60);
    EXPECT_EQ(CaptureRateGovernor(500).displayRate(), 120);
}

TEST(CaptureRateGovernor, BudgetDropNeedsTwoHeldDownWindowsInARow) {
    CaptureRateGovernor governor(120);
    EXPECT_FALSE(governor.decide(overBudget()));
    auto notHeld = overBudget();
    notHeld.heldDown = false;
    EXPECT_FALSE(governor.decide(notHeld));  // restarts the run
    EXPECT_FALSE(governor.decide(overBudget()));
    auto idle = overBudget();
    idle.framesSent = false;
    EXPECT_FALSE(governor.decide(idle));  // an idle window keeps the run
    // The run went 1, 0, 1, 1, 2 over the five calls, and the drop comes as it reaches 2.
    EXPECT_EQ(governor.decide(overBudget()), (Change{60, Reason::budget}));
    EXPECT_EQ(governor.windowsSinceChange(), 0);

    CaptureRateGovernor unknownCeiling(120);
    // With a ceiling of 0 there is no share to judge by, so even four held-down windows in a row
    // cause no drop.
    auto unknown = overBudget();
    unknown.ceiling = 0;
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(unknownCeiling.decide(unknown));
    auto just = overBudget();
    just.bitrate = 14'000'001;  // above 70 %
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(unknownCeiling.decide(just));
}

TEST(CaptureRateGovernor, HeatDropsAtOnceAndHeadroomRestores) {
    CaptureRateGovernor governor(120);
    // Everything but the temperature is good here, so only heat can explain the drop, and it needs
    // no second window.
    auto hot = headroom();
    hot.thermal = ThermalLevel::serious;
    EXPECT_EQ(governor.decide(hot), (Change{60, Reason::thermal}));
    EXPECT_FALSE(governor.decide(hot));

    // Eight headroom windows with good health, but the change was only 8 windows ago.
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(governor.decide(headroom())) << i;
    EXPECT_FALSE(governor.decide(headroom(LinkHealth::fair)));  // restarts the count
    // Seven windows with no health report count towards the run, and the eighth, with a report,
    // completes it. By then the change is 17 windows old, so the run of eight is what decides.
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(governor.decide(headroom(std::nullopt))) << i;
    EXPECT_EQ(governor.decide(headroom(LinkHealth::excellent)), (Change{120, Reason::headroom}));
    EXPECT_EQ(governor.rate(), 120);
}

TEST(CaptureRateGovernor, HeadroomWaitsTenWindowsAfterAChange) {
    CaptureRateGovernor governor(120);
    governor.decide(overBudget());
    ASSERT_TRUE(governor.decide(overBudget()));
    // The run reaches eight at i = 8, yet nothing happens until ten windows have passed since the
    // drop. Both conditions must hold.
    for (int i = 1; i <= 9; ++i)
        EXPECT_FALSE(governor.decide(headroom())) << i;
    EXPECT_EQ(governor.decide(headroom()), (Change{120, Reason::headroom}));

    CaptureRateGovernor tight(120);
    tight.pin(60);
    auto short_ = headroom();
    short_.bitrate = 18'999'999;  // just under 95 %
    // Twelve windows exceed both the run of eight and the wait of ten, which leaves the bitrate as
    // the only thing holding the rate at 60.
    for (int i = 0; i < 12; ++i)
        EXPECT_FALSE(tight.decide(short_));
}

TEST(CaptureRateGovernor, HeatNeverRaisesAPinnedRate) {
    CaptureRateGovernor governor(120);
    governor.pin(30);
    EXPECT_EQ(governor.rate(), 30);
    auto hot = headroom();
    hot.thermal = ThermalLevel::critical;
    // Going to the thermal rate of 60 would double the pinned 30, so the governor leaves it alone.
    EXPECT_FALSE(governor.decide(hot));
    EXPECT_EQ(governor.rate(), 30);
    // A pinned rate is clamped to between 1 and the display's rate, here 120.
    governor.pin(500);
    EXPECT_EQ(governor.rate(), 120);
    governor.pin(-3);
    EXPECT_EQ(governor.rate(), 1);
}

TEST(CaptureRateGovernor, ReasonText) {
    for (const auto r : {Reason::budget, Reason::thermal, Reason::headroom})
        EXPECT_EQ(CaptureRateGovernor::reasonFromRaw(CaptureRateGovernor::rawValue(r)), r);
    EXPECT_EQ(CaptureRateGovernor::rawValue(Reason::headroom), "headroom");
    EXPECT_FALSE(CaptureRateGovernor::reasonFromRaw("heat"));
}

namespace {
// Returns the variant type instead of `High`, so that `EXPECT_EQ` can compare it directly with
// what `request` returns.
PresentRatePolicy::Request high(int64_t minimum, int64_t maximum, int64_t preferred) {
    return PresentRatePolicy::High{{minimum, maximum, preferred}};
}
PresentRatePolicy::Request idle() {
    return PresentRatePolicy::Idle{};
}
}  // namespace

TEST(PresentRatePolicy, Requests) {
    using PresentRatePolicy::High;
    EXPECT_EQ(PresentRatePolicy::request(60), idle());
    // The minimum is two thirds of the preferred rate: 80 for 120 and 60 for 90. A rate of 240 is
    // capped to 120 before that.
    EXPECT_EQ(PresentRatePolicy::request(120), high(80, 120, 120));
    EXPECT_EQ(PresentRatePolicy::request(90), high(60, 90, 90));
    EXPECT_EQ(PresentRatePolicy::request(240), high(80, 120, 120));

    const uint64_t now = 10'000'000'000;
    struct Case {
        std::optional<uint64_t> a, b;
        bool high;
    };
    // One recent timestamp out of the two is enough. Recent means less than 1,000,000,000 ns old,
    // so an age of exactly one second is already too old.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false},
        {now - 999'999'999, std::nullopt, true},
        {now - 1'000'000'000, std::nullopt, false},
        {now + 1, std::nullopt, false},  // from the future: not recent
        {now + 1, now, true},
        {std::nullopt, now - 500, true},
    };
    for (const auto& c : cases) {
        const auto r = PresentRatePolicy::request(now, c.a, c.b, 120);
        EXPECT_EQ(std::holds_alternative<High>(r), c.high);
    }
    // Fresh activity does not matter at 60, because that rate has no high request.
    EXPECT_EQ(PresentRatePolicy::request(now, now, now, 60), idle());
}

TEST(PresentRatePolicy, IsFast) {
    EXPECT_FALSE(PresentRatePolicy::isFast(std::nullopt));
    ReceiverReport report;
    report.framesPresented = 100;
    EXPECT_FALSE(PresentRatePolicy::isFast(report));  // no window
    report.windowNanos = 1'000'000'000;
    // Presented and skipped frames are added: 60 + 6 in one second is exactly 66 and not yet fast,
    // 60 + 7 is.
    report.framesPresented = 60;
    report.framesSkippedByPresenter = 6;
    EXPECT_FALSE(PresentRatePolicy::isFast(report));  // exactly 66
    report.framesSkippedByPresenter = 7;
    EXPECT_TRUE(PresentRatePolicy::isFast(report));
}
