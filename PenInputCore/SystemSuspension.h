#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "LinkFraming/MacAway.h"
#include "Platform/LoginSession.h"

namespace vellox::probe {

// The rule book for stopping pen input while the computer is away from its user: asleep, with
// the screen locked, or with the login session switched to someone else. Fed by system
// notifications and by periodic observations of the login session; after each event it says
// whether to suspend, to resume or to do nothing, and which away reason the iPads are told.
// A plain value with no timers: time comes with each event. Lives on the main thread.
class SystemSuspension {
public:
    enum class Reason : uint8_t { asleep, sessionInactive, screenLocked };
    static constexpr std::array<Reason, 3> allReasons = {Reason::asleep, Reason::sessionInactive,
                                                         Reason::screenLocked};
    // "asleep", "switched away", "screen locked".
    static std::string_view rawValue(Reason reason);
    static std::optional<Reason> reasonFromRaw(std::string_view raw);

    // The app's event numbers 0...8 follow this order.
    enum class Event : uint8_t {
        launched,
        willSleep,
        didWake,
        screensDidWake,
        sessionResigned,
        sessionActivated,
        screenLocked,
        screenUnlocked,
        poll,
    };
    static constexpr std::array<Event, 9> allEvents = {
        Event::launched,       Event::willSleep,       Event::didWake,
        Event::screensDidWake, Event::sessionResigned, Event::sessionActivated,
        Event::screenLocked,   Event::screenUnlocked,  Event::poll,
    };
    // The case name: "launched", "willSleep", ...
    static std::string_view name(Event event);
    static std::optional<Event> eventFromRaw(std::string_view raw);

    // The login session as observed with the event; absent values mean it did not say.
    using Observed = platform::LoginSessionState;

    enum class Action : uint8_t { none, suspend, resume };

    // An observation clears a reason only once the reason is this old, so that a fresh
    // notification is not undone by a session state that has not caught up yet.
    static constexpr uint64_t observationGraceNanos = 2'000'000'000;
    // A launch or poll clears asleep once it is this old: recovery from a missed wake.
    static constexpr uint64_t sleepStaleNanos = 60'000'000'000;

    SystemSuspension() = default;

    // suspend when the first reason appears, resume when the last one goes, otherwise none.
    // The events willSleep, sessionResigned and screenLocked ignore the observation.
    Action handle(Event event, const Observed& observed, uint64_t now);

    // locked over switchedAway over asleep; nothing while input runs.
    std::optional<framing::MacAway::Reason> awayReason() const;

    const std::set<Reason>& reasons() const { return reasons_; }
    // When each reason was last set, in monotonic nanoseconds.
    const std::map<Reason, uint64_t>& since() const { return since_; }

    bool operator==(const SystemSuspension&) const = default;

private:
    void set(Reason reason, uint64_t now, bool renew);
    void clear(Reason reason);
    // True when the reason was set within `age` of now (or stamped at or after now).
    bool isYoungerThan(Reason reason, uint64_t age, uint64_t now) const;
    void observe(Reason reason, std::optional<bool> value, uint64_t now);
    // The observed lock acts on screenLocked; the observed console presence, negated, on
    // sessionInactive.
    void observeLock(const Observed& observed, uint64_t now);
    void observeConsole(const Observed& observed, uint64_t now);

    std::set<Reason> reasons_;
    std::map<Reason, uint64_t> since_;
};

}  // namespace vellox::probe
