#pragma once

#include "Platform/LoginSession.h"

#include <memory>
#include <mutex>
#include <string>

namespace vellox::platform {

// The login session as systemd-logind reports it, asked at every observation: screenLocked from
// the session's LockedHint, onConsole from its Active property, each absent when not reported. The
// session is this process's own, or, for a process started outside any session (a user service),
// the user's display session. One bus connection serves every observation (a connection opened and
// closed each time is announced to every listener on the system bus); it is opened at the first and
// again once the bus has closed it. Any thread may call (calls wait for each other); every call
// waits for logind's answers, each bounded by a one-second timeout, so a thread that must not wait
// (the windows') reads a LogindSessionWatch instead.
class LogindLoginSession final : public LoginSession {
public:
    // The system bus.
    LogindLoginSession();
    // The bus at a D-Bus address such as "unix:path=/run/dbus/system_bus_socket".
    explicit LogindLoginSession(std::string busAddress);
    ~LogindLoginSession() override;

    LoginSessionState observe() const override;

private:
    struct Connection;

    std::string busAddress;
    mutable std::mutex observing;
    // None until the first observation, and again once the bus closed it.
    mutable std::unique_ptr<Connection> connection;
};

}  // namespace vellox::platform
