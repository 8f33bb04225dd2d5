#include "PlatformLinux/LogindLoginSession.h"

#include "PlatformLinux/LogindBus.h"

#include <optional>

namespace vellox::platform {

using namespace logind;

struct LogindLoginSession::Connection {
    Bus bus;
};

namespace {

LoginSessionState observeOn(sd_bus* bus) {
    auto path = sessionPath(bus);
    if (!path) return {};
    auto reply = call(bus, path->c_str(), propertiesInterface, "GetAll", [](sd_bus_message* m) {
        return sd_bus_message_append(m, "s", sessionInterface);
    });
    if (!reply) return {};
    const auto presence = readSessionPresence(reply.get());
    if (!presence) return {};
    // No lock hint is no lock state: nothing typed could be known not to land on a lock screen.
    return LoginSessionState{presence->lockedHint, presence->active};
}

}  // namespace

LogindLoginSession::LogindLoginSession() = default;
LogindLoginSession::LogindLoginSession(std::string busAddress)
    : busAddress(std::move(busAddress)) {}
LogindLoginSession::~LogindLoginSession() = default;

LoginSessionState LogindLoginSession::observe() const {
    std::lock_guard lock(observing);
    // A connection the bus closed under it (the daemon restarted) gives way to a new one, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connection) {
            Bus bus = openBus(busAddress);
            if (!bus) return {};
            connection = std::make_unique<Connection>(Connection{std::move(bus)});
        }
        LoginSessionState state = observeOn(connection->bus.get());
        if (sd_bus_is_open(connection->bus.get()) > 0) return state;
        connection.reset();
    }
    return {};
}

}  // namespace vellox::platform
