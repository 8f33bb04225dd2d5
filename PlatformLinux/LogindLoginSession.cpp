#include "PlatformLinux/LogindLoginSession.h"

#include "PlatformLinux/LogindBus.h"

#include <cstring>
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

    sd_bus_message* m = reply.get();
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return {};
    std::optional<bool> lockedHint;
    std::optional<bool> active;
    int entered = 0;
    while ((entered = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0 || name == nullptr) return {};
        if (std::strcmp(name, "LockedHint") == 0) {
            lockedHint = readBooleanVariant(m);
        } else if (std::strcmp(name, "Active") == 0) {
            active = readBooleanVariant(m);
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return {};
        }
        if (sd_bus_message_exit_container(m) < 0) return {};
    }
    // A reply that breaks off part-way is no dictionary at all.
    if (entered < 0) return {};

    LoginSessionState state;
    state.screenLocked = lockedHint.value_or(false);
    state.onConsole = active;
    return state;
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
