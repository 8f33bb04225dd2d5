#pragma once

#include "Platform/LoginSession.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vellox::platform {

class AsioSerialQueue;

// The login session as systemd-logind reports it, followed instead of asked: the session's
// LockedHint and Active are read once and then kept from logind's PropertiesChanged signals (from
// logind's own connection alone, the owner of its name as it changes), on a thread of its own, so
// observe() answers at once from any thread and never waits on the bus. screenLocked and onConsole
// are absent while logind does not report them: before the first answer, when the session has no
// LockedHint, while the bus does not answer (each call gives up after one second) and after the
// connection was lost. A lost connection, or a session not found, is tried again every retryNanos.
// The session is found as LogindLoginSession finds it.
class LogindSessionWatch final : public LoginSession {
public:
    static constexpr uint64_t defaultRetryNanos = 5'000'000'000;

    // busAddress: empty for the system bus, else a D-Bus address. The first reading starts now,
    // off the caller's thread.
    explicit LogindSessionWatch(std::string busAddress = {},
                                uint64_t retryNanos = defaultRetryNanos);
    // Waits for a call to the bus in progress (at most its time-out).
    ~LogindSessionWatch() override;
    LogindSessionWatch(const LogindSessionWatch&) = delete;
    LogindSessionWatch& operator=(const LogindSessionWatch&) = delete;

    LoginSessionState observe() const override;

    struct State;

private:
    std::shared_ptr<State> state;
    std::unique_ptr<AsioSerialQueue> queue;
};

}  // namespace vellox::platform
