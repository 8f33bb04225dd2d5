#include "PlatformLinux/LogindLoginSession.h"

#include "PlatformLinux/LogindBus.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace vellox::platform {

namespace {

using logind::call;
using logind::managerInterface;
using logind::managerPath;
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
constexpr const char* userInterface = "org.freedesktop.login1.User";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

std::optional<std::string> readObjectPath(sd_bus_message* reply) {
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "o", &path) < 0 || path == nullptr) return std::nullopt;
    return std::string(path);
}

// This process's session, or the user's display session when the process is in none (logind
// answers NoSessionForPID for a process started by the user's service manager).
std::optional<std::string> sessionPath(sd_bus* bus) {
    const auto pid = static_cast<uint32_t>(getpid());
    if (auto reply = call(bus, managerPath, managerInterface, "GetSessionByPID",
                          [&](sd_bus_message* m) { return sd_bus_message_append(m, "u", pid); })) {
        if (auto path = readObjectPath(reply.get())) return path;
    }

    const auto uid = static_cast<uint32_t>(getuid());
    auto userReply = call(bus, managerPath, managerInterface, "GetUser",
                          [&](sd_bus_message* m) { return sd_bus_message_append(m, "u", uid); });
    if (!userReply) return std::nullopt;
    auto userPath = readObjectPath(userReply.get());
    if (!userPath) return std::nullopt;
    auto display = call(bus, userPath->c_str(), propertiesInterface, "Get", [](sd_bus_message* m) {
        return sd_bus_message_append(m, "ss", userInterface, "Display");
    });
    if (!display) return std::nullopt;
    const char* id = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_read(display.get(), "v", "(so)", &id, &path) < 0 || path == nullptr) {
        return std::nullopt;
    }
    // A user without a display session is reported as ("", "/").
    if (std::string_view(path) == "/") return std::nullopt;
    return std::string(path);
}

// Reads one a{sv} entry's boolean, leaving the entry consumed whatever its type.
std::optional<bool> readBooleanVariant(sd_bus_message* reply) {
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(reply, nullptr, &contents) < 0 || contents == nullptr) {
        return std::nullopt;
    }
    if (std::strcmp(contents, "b") != 0) {
        sd_bus_message_skip(reply, "v");
        return std::nullopt;
    }
    int value = 0;
    if (sd_bus_message_read(reply, "v", "b", &value) < 0) return std::nullopt;
    return value != 0;
}

}  // namespace

LoginSessionState LogindLoginSession::observe() const {
    logind::Bus bus = logind::openBus(busAddress);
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
