/*
 * Feeds SystemSuspension sequences of events and checks when it tells the caller to suspend or
 * resume input. Each call to handle takes an event, what the session was observed to be, and the
 * current time, and updates a set of reasons with the time each was set. The returned action
 * depends on how that set changed, so the order of the steps and the gaps between them matter.
 * Time is passed in as a plain number, which lets the tests place a step exactly on a limit or
 * move the clock back.
 */
#include "PenInputCore/SystemSuspension.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

using namespace vellox::probe;
using vellox::framing::MacAway;
using Event = SystemSuspension::Event;
using Reason = SystemSuspension::Reason;
using Action = SystemSuspension::Action;
using Observed = SystemSuspension::Observed;

namespace {

// Times are in nanoseconds.
constexpr uint64_t second = 1'000'000'000;
// Far enough from zero that a step can lie 10 s before it without wrapping the unsigned value.
constexpr uint64_t t = 1000 * second;

// The first field is the lock and the second the console. A field without a value is no evidence
// either way, which differs from false.
const Observed silent{};                           // the session said nothing
const Observed present{false, true};               // unlocked, on the console
const Observed locked{true, true};                 // locked, on the console
const Observed away{false, false};                 // unlocked, switched away
const Observed unlockedOnly{false, std::nullopt};  // unlocked, console unknown

// One call to handle and the action it must return.
struct Step {
    Event event;
    Observed observed;
    uint64_t now;
    Action expected;
};

// The last three fields describe the state after the final step only; the actions on the way are
// checked step by step.
struct Case {
    const char* name;
    std::vector<Step> steps;
    std::set<Reason> reasons;
    std::optional<MacAway::Reason> away;
    std::map<Reason, uint64_t> since;
};

}  // namespace

TEST(SystemSuspension, DecisionsOverSequences) {
    // Suspend is returned only when the first reason appears and resume only when the last one
    // goes. A change that leaves at least one reason in place returns none, so the caller is not
    // told twice.
    const auto none = Action::none;
    const auto suspend = Action::suspend;
    const auto resume = Action::resume;
    // Sleep keeps its first time on a repeat and goes stale at 60 s: set at t and repeated at t +
    // 10 s, it is cleared by a poll at t + 65 s. Lock and resignation notices renew their time,
    // and a contrary observation clears them only from 2 s on: repeated at t + 5 s, a resignation
    // survives a poll at t + 6 s and goes at t + 7 s. A lock that was merely observed keeps its
    // first time. The matching notices, such as wake or unlock, clear at once, and an unlock also
    // ends sleep.
    const Case cases[] = {
        {"sleep kept on a repeat, poll after 65 s resumes",
         {{Event::willSleep, silent, t, suspend},
          {Event::willSleep, silent, t + 10 * second, none},
          {Event::poll, present, t + 65 * second, resume}},
         {},
         std::nullopt,
         {}},
        {"sleep younger than 60 s survives a poll",
         {{Event::willSleep, silent, t, suspend},
          {Event::willSleep, silent, t + 10 * second, none},
          {Event::poll, present, t + 59 * second, none}},
         {Reason::asleep},
         MacAway::Reason::asleep,
         {{Reason::asleep, t}}},
        {"sleep exactly 60 s old is stale",
         {{Event::willSleep, silent, t, suspend}, {Event::poll, silent, t + 60 * second, resume}},
         {},
         std::nullopt,
         {}},
        {"launch clears a stale sleep too",
         {{Event::willSleep, silent, t, suspend},
          {Event::launched, silent, t + 61 * second, resume}},
         {},
         std::nullopt,
         {}},
        {"wake clears sleep at once",
         {{Event::willSleep, silent, t, suspend}, {Event::didWake, present, t + 1, resume}},
         {},
         std::nullopt,
         {}},
        {"lock kept within the observation grace",
         {{Event::screenLocked, silent, t, suspend},
          {Event::poll, unlockedOnly, t + 1 * second, none}},
         {Reason::screenLocked},
         MacAway::Reason::locked,
         {{Reason::screenLocked, t}}},
        {"lock cleared by observation after 2 s",
         {{Event::screenLocked, silent, t, suspend},
          {Event::poll, unlockedOnly, t + 1 * second, none},
          {Event::poll, unlockedOnly, t + 2 * second, resume}},
         {},
         std::nullopt,
         {}},
        {"unlock notification needs no grace",
         {{Event::screenLocked, silent, t, suspend},
          {Event::screenUnlocked, present, t + 1, resume}},
         {},
         std::nullopt,
         {}},
        {"a poll that says nothing changes nothing",
         {{Event::poll, silent, t, none},
          {Event::screenLocked, silent, t + 1, suspend},
          {Event::poll, silent, t + 10 * second, none}},
         {Reason::screenLocked},
         MacAway::Reason::locked,
         {{Reason::screenLocked, t + 1}}},
        {"launch on a locked screen suspends",
         {{Event::launched, locked, t, suspend}},
         {Reason::screenLocked},
         MacAway::Reason::locked,
         {{Reason::screenLocked, t}}},
        {"launch while switched away suspends",
         {{Event::launched, away, t, suspend}},
         {Reason::sessionInactive},
         MacAway::Reason::switchedAway,
         {{Reason::sessionInactive, t}}},
        {"launch while present does nothing",
         {{Event::launched, present, t, none}},
         {},
         std::nullopt,
         {}},
        {"activation while still off the console sets the reason again",
         {{Event::sessionResigned, silent, t, suspend},
          {Event::sessionActivated, away, t + 30 * second, none}},
         {Reason::sessionInactive},
         MacAway::Reason::switchedAway,
         {{Reason::sessionInactive, t + 30 * second}}},
        {"activation resumes",
         {{Event::sessionResigned, silent, t, suspend},
          {Event::sessionActivated, present, t + 1, resume}},
         {},
         std::nullopt,
         {}},
        {"unlock while switched away keeps input off",
         {{Event::willSleep, silent, t, suspend},
          {Event::screenLocked, silent, t + 1, none},
          {Event::sessionResigned, silent, t + 2, none},
          {Event::screenUnlocked, locked, t + 3, none}},
         {Reason::sessionInactive},
         MacAway::Reason::switchedAway,
         {{Reason::sessionInactive, t + 2}}},
        {"a repeated resignation renews its time",
         {{Event::sessionResigned, silent, t, suspend},
          {Event::sessionResigned, silent, t + 5 * second, none},
          {Event::poll, present, t + 6 * second, none},
          {Event::poll, present, t + 7 * second, resume}},
         {},
         std::nullopt,
         {}},
        {"a repeated lock renews its time",
         {{Event::screenLocked, silent, t, suspend},
          {Event::screenLocked, silent, t + 5 * second, none},
          {Event::poll, present, t + 6 * second, none}},
         {Reason::screenLocked},
         MacAway::Reason::locked,
         {{Reason::screenLocked, t + 5 * second}}},
        {"wake into a locked screen stays suspended",
         {{Event::willSleep, silent, t, suspend},
          {Event::screensDidWake, locked, t + 90 * second, none}},
         {Reason::screenLocked},
         MacAway::Reason::locked,
         {{Reason::screenLocked, t + 90 * second}}},
        {"sleep, lock and resignation ignore the observation",
         {{Event::willSleep, locked, t, suspend},
          {Event::sessionResigned, present, t + 1, none},
          {Event::screenLocked, away, t + 2, none}},
         {Reason::asleep, Reason::sessionInactive, Reason::screenLocked},
         MacAway::Reason::locked,
         {{Reason::asleep, t}, {Reason::sessionInactive, t + 1}, {Reason::screenLocked, t + 2}}},
        {"a clock that steps back never clears a fresh reason",
         {{Event::screenLocked, silent, t, suspend},
          {Event::poll, present, t - 10 * second, none},
          {Event::willSleep, silent, t, none},
          {Event::poll, present, 5, none}},
         {Reason::screenLocked, Reason::asleep},
         MacAway::Reason::locked,
         {{Reason::screenLocked, t}, {Reason::asleep, t}}},
        {"an observed lock keeps its first time",
         {{Event::poll, locked, t, suspend}, {Event::poll, locked, t + 5 * second, none}},
         {Reason::screenLocked},
         MacAway::Reason::locked,
         {{Reason::screenLocked, t}}},
    };
    // A new object for each case, so no reason or time carries over from the one before.
    for (const auto& c : cases) {
        SystemSuspension suspension;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            // EXPECT rather than ASSERT lets the later steps run, so one wrong action still shows
            // the final state.
            EXPECT_EQ(suspension.handle(step.event, step.observed, step.now), step.expected)
                << c.name << ", step " << i;
        }
        EXPECT_EQ(suspension.reasons(), c.reasons) << c.name;
        EXPECT_EQ(suspension.awayReason(), c.away) << c.name;
        // The times are compared too, since a wrongly renewed or kept time may not show in any
        // action yet would shift a later clearing.
        EXPECT_EQ(suspension.since(), c.since) << c.name;
    }
}

// The reasons arrive here in rising rank, so this test alone would also pass if the newest one
// won. The table above rules that out: sleep that follows a lock still yields locked.
TEST(SystemSuspension, AwayReasonRanksLockedOverSwitchedOverAsleep) {
    SystemSuspension suspension;
    EXPECT_EQ(suspension.awayReason(), std::nullopt);
    suspension.handle(Event::willSleep, silent, t);
    EXPECT_EQ(suspension.awayReason(), MacAway::Reason::asleep);
    // Sleep stays in the set underneath; a higher reason hides it without removing it.
    suspension.handle(Event::sessionResigned, silent, t);
    EXPECT_EQ(suspension.awayReason(), MacAway::Reason::switchedAway);
    suspension.handle(Event::screenLocked, silent, t);
    EXPECT_EQ(suspension.awayReason(), MacAway::Reason::locked);
    EXPECT_EQ(suspension, suspension);
    // Equality covers the recorded state, so an object with reasons differs from a fresh one.
    EXPECT_NE(suspension, SystemSuspension());
}

// Pins the texts and numbers by which reasons and events are known outside the enums.
TEST(SystemSuspension, RawValuesAndNames) {
    std::vector<std::string_view> raws;
    for (Reason reason : SystemSuspension::allReasons)
        raws.push_back(SystemSuspension::rawValue(reason));
    // The order of allReasons is checked along with the texts.
    EXPECT_EQ(raws, (std::vector<std::string_view>{"asleep", "switched away", "screen locked"}));
    EXPECT_EQ(SystemSuspension::reasonFromRaw("switched away"), Reason::sessionInactive);
    // A reason's raw value is not its enumerator's name: "switched away" is accepted and
    // "sessionInactive" is not.
    EXPECT_EQ(SystemSuspension::reasonFromRaw("sessionInactive"), std::nullopt);
    EXPECT_EQ(SystemSuspension::reasonFromRaw(""), std::nullopt);

    // Fixing the first and last values catches an event added or removed between them that shifts
    // the numbering.
    EXPECT_EQ(static_cast<int>(Event::launched), 0);
    EXPECT_EQ(static_cast<int>(Event::poll), 8);
    // Each name must lead back to its own event, so two events cannot share one.
    for (Event event : SystemSuspension::allEvents)
        EXPECT_EQ(SystemSuspension::eventFromRaw(SystemSuspension::name(event)), event);
    // Events, unlike reasons, do use the enumerator's spelling.
    EXPECT_EQ(SystemSuspension::name(Event::screensDidWake), "screensDidWake");
    // A part of a name, as in willSleep, does not match.
    EXPECT_EQ(SystemSuspension::eventFromRaw("sleep"), std::nullopt);
}
