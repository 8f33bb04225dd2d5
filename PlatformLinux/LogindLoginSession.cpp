#include "PlatformLinux/LogindLoginSession.h"

#include "PlatformLinux/LogindBus.h"

#include <cstring>
#include <optional>

namespace vellox::platform {

using namespace logind;

LoginSessionState LogindLoginSession::observe() const {
    Bus bus = openBus(busAddress);
    if (!bus) return {};
    auto path = sessionPath(bus.get());
    if (!path) return {};
    auto reply =
        call(bus.get(), path->c_str(), propertiesInterface, "GetAll",
             [](sd_bus_message* m) { return sd_bus_message_append(m, "s", sessionInterface); });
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

}  // namespace vellox::platform
