/*
 * Keeps the set of reasons for being suspended and turns system events and observed state into
 * suspend and resume actions. handle applies the event first, then for most events lets the lock
 * or console readings adjust the set, and reports only a change between no reason and some reason.
 * The stamps in since_ let observe ignore a contradiction that comes too early and let a poll drop
 * an old sleep.
 */
#include "PenInputCore/SystemSuspension.h"

namespace vellox::probe {

using Reason = SystemSuspension::Reason;
using Event = SystemSuspension::Event;

std::string_view SystemSuspension::rawValue(Reason reason) {
    switch (reason) {
    case Reason::asleep: return "asleep";
    case Reason::sessionInactive: return "switched away";
    case Reason::screenLocked: return "screen locked";
    }
    return "";
}

std::optional<Reason> SystemSuspension::reasonFromRaw(std::string_view raw) {
    for (Reason reason : allReasons) {
        if (rawValue(reason) == raw) return reason;
    }
    return std::nullopt;
}

std::string_view SystemSuspension::name(Event event) {
    switch (event) {
    case Event::launched: return "launched";
    case Event::willSleep: return "willSleep";
    case Event::didWake: return "didWake";
    case Event::screensDidWake: return "screensDidWake";
    case Event::sessionResigned: return "sessionResigned";
    case Event::sessionActivated: return "sessionActivated";
    case Event::screenLocked: return "screenLocked";
    case Event::screenUnlocked: return "screenUnlocked";
    case Event::poll: return "poll";
    }
    return "";
}

std::optional<Event> SystemSuspension::eventFromRaw(std::string_view raw) {
    for (Event event : allEvents) {
        if (name(event) == raw) return event;
    }
    return std::nullopt;
}

// With renew the stamp restarts for a reason already present; without it the first stamp stands,
// so repeated true readings do not prolong the grace period.
void SystemSuspension::set(Reason reason, uint64_t now, bool renew) {
    const bool added = reasons_.insert(reason).second;
    if (added || renew) since_[reason] = now;
}

void SystemSuspension::clear(Reason reason) {
    reasons_.erase(reason);
    since_.erase(reason);
}

bool SystemSuspension::isYoungerThan(Reason reason, uint64_t age, uint64_t now) const {
    auto stamp = since_.find(reason);
    if (stamp == since_.end()) return false;
    // A clock that stands still or a stamp from "the future" counts as fresh; never subtract
    // before knowing which instant is later.
    return stamp->second >= now || now - stamp->second < age;
}

// An unknown reading changes nothing. A false one clears the reason only once its stamp is old
// enough: set at 1000 with a grace of 200, it is ignored at 1199 and clears at 1200.
void SystemSuspension::observe(Reason reason, std::optional<bool> value, uint64_t now) {
    if (!value) return;
    if (*value) {
        set(reason, now, false);
    } else if (!isYoungerThan(reason, observationGraceNanos, now)) {
        clear(reason);
    }
}

void SystemSuspension::observeLock(const Observed& observed, uint64_t now) {
    observe(Reason::screenLocked, observed.screenLocked, now);
}

void SystemSuspension::observeConsole(const Observed& observed, uint64_t now) {
    std::optional<bool> inactive;
    if (observed.onConsole) inactive = !*observed.onConsole;
    observe(Reason::sessionInactive, inactive, now);
}

SystemSuspension::Action SystemSuspension::handle(Event event, const Observed& observed,
                                                  uint64_t now) {
    const bool wasRunning = reasons_.empty();
    switch (event) {
    case Event::willSleep: set(Reason::asleep, now, false); break;
    case Event::sessionResigned: set(Reason::sessionInactive, now, true); break;
    case Event::screenLocked: set(Reason::screenLocked, now, true); break;
    case Event::sessionActivated:
        // Cleared outright, without the grace period; a reading that says off console still puts
        // the reason back below.
        clear(Reason::sessionInactive);
        clear(Reason::asleep);
        observeLock(observed, now);
        observeConsole(observed, now);
        break;
    case Event::screenUnlocked:
        // The lock reading is left out here, so one that still says locked cannot undo this event.
        clear(Reason::screenLocked);
        clear(Reason::asleep);
        observeConsole(observed, now);
        break;
    case Event::didWake:
    case Event::screensDidWake:
        clear(Reason::asleep);
        observeLock(observed, now);
        observeConsole(observed, now);
        break;
    case Event::launched:
    case Event::poll:
        // Covers a sleep with no wake event after it: the reason goes once its stamp is
        // sleepStaleNanos old, while a younger one survives the poll.
        if (!(reasons_.contains(Reason::asleep) &&
              isYoungerThan(Reason::asleep, sleepStaleNanos, now))) {
            clear(Reason::asleep);
        }
        observeLock(observed, now);
        observeConsole(observed, now);
        break;
    }
    // Waking while still locked gives none, because a reason remains; the unlock that empties the
    // set gives resume.
    const bool isRunning = reasons_.empty();
    if (wasRunning && !isRunning) return Action::suspend;
    if (!wasRunning && isRunning) return Action::resume;
    return Action::none;
}

std::optional<framing::MacAway::Reason> SystemSuspension::awayReason() const {
    // Several reasons can hold at once; the order of these tests decides which one is reported.
    if (reasons_.contains(Reason::screenLocked)) return framing::MacAway::Reason::locked;
    if (reasons_.contains(Reason::sessionInactive)) return framing::MacAway::Reason::switchedAway;
    if (reasons_.contains(Reason::asleep)) return framing::MacAway::Reason::asleep;
    return std::nullopt;
}

}  // namespace vellox::probe
