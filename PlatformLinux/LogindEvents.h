#pragma once

#include "Platform/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vellox::platform {

// Tells when the machine is about to sleep or has woken, when the user's screen locks or
// unlocks, and when their session stops or starts being the one in front, from systemd-logind's
// signals: the manager's PrepareForSleep, the session's Lock and Unlock, and changes of its
// LockedHint and Active properties. The session is this process's own, or the user's display
// session (as LogindLoginSession finds it). A lock told twice (the Lock request, then the
// locker's hint) is reported once. Signals count only from logind's own connection (the owner of
// its name, followed as it changes): another client may send this connection alone a signal shaped
// like logind's.
//
// Lives on its queue: made and destroyed there, and the handler runs there, never from inside
// start. It reads through its own bus connection, whose descriptor the queue watches, and never
// waits on logind: the session is asked for and its answer handled as it comes (each question
// bounded by a one-second time-out), so a logind that does not answer holds up nothing. Until
// the session is known only sleep and wake are reported; a lookup that found none is tried again
// every retryNanos.
class LogindEvents {
public:
    enum class Event : uint8_t { willSleep, didWake, locked, unlocked, inactive, active };
    using Handler = std::function<void(Event)>;

    static constexpr uint64_t defaultRetryNanos = 5'000'000'000;

    // Nothing when the bus cannot be reached or refuses the subscription to sleep and wake.
    // busAddress: empty for the system bus.
    static std::unique_ptr<LogindEvents> start(SerialQueue& queue, Handler handler,
                                               const std::string& busAddress = {},
                                               uint64_t retryNanos = defaultRetryNanos);
    ~LogindEvents();
    LogindEvents(const LogindEvents&) = delete;
    LogindEvents& operator=(const LogindEvents&) = delete;

    // Whether the session is known and its lock and presence are being watched.
    bool watchesSession() const;

    struct State;

private:
    explicit LogindEvents(std::shared_ptr<State> state) : state(std::move(state)) {}
    std::shared_ptr<State> state;
};

}  // namespace vellox::platform
