#pragma once

#include <string>

#include "Platform/LoginSession.h"

namespace vellox::platform {

// The login session as systemd-logind reports it: screenLocked from the session's LockedHint
// (false when logind does not report it), onConsole from its Active property (absent when not
// reported). The session is this process's own, or, for a process started outside any session
// (a user service), the user's display session. Each observation opens a short-lived bus
// connection, so the reader keeps no state and any thread may call it; every call is bounded by
// a one-second timeout.
class LogindLoginSession final : public LoginSession {
public:
    // The system bus.
    LogindLoginSession() = default;
    // The bus at a D-Bus address such as "unix:path=/run/dbus/system_bus_socket".
    explicit LogindLoginSession(std::string busAddress) : busAddress(std::move(busAddress)) {}

    LoginSessionState observe() const override;

private:
    std::string busAddress;
};

}  // namespace vellox::platform
