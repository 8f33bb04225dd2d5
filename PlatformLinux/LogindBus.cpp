#include "PlatformLinux/LogindBus.h"

#include <cstring>
#include <string_view>
#include <unistd.h>

namespace vellox::platform::logind {

namespace {

std::optional<std::string> readObjectPath(sd_bus_message* reply) {
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "o", &path) < 0 || path == nullptr) return std::nullopt;
    return std::string(path);
}

}  // namespace

Bus openBus(const std::string& address) {
    sd_bus* raw = nullptr;
    if (address.empty()) {
        if (sd_bus_open_system(&raw) < 0) return nullptr;
        return Bus(raw);
    }
    if (sd_bus_new(&raw) < 0) return nullptr;
    Bus bus(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0) {
        return nullptr;
    }
    return bus;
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

bool readSessionProperties(sd_bus_message* message,
                           const std::function<void(SessionProperty, std::optional<bool>)>& found) {
    if (sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return false;
    int entered = 0;
    while ((entered = sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0 || name == nullptr) return false;
        if (std::strcmp(name, "LockedHint") == 0) {
            found(SessionProperty::lockedHint, readBooleanVariant(message));
        } else if (std::strcmp(name, "Active") == 0) {
            found(SessionProperty::active, readBooleanVariant(message));
        } else if (sd_bus_message_skip(message, "v") < 0) {
            return false;
        }
        if (sd_bus_message_exit_container(message) < 0) return false;
    }
    return entered >= 0 && sd_bus_message_exit_container(message) >= 0;
}

std::optional<SessionPresence> readSessionPresence(sd_bus_message* message) {
    SessionPresence presence;
    const bool whole =
        readSessionProperties(message, [&](SessionProperty property, std::optional<bool> value) {
            (property == SessionProperty::lockedHint ? presence.lockedHint : presence.active) =
                value;
        });
    // A dictionary that breaks off part-way is no dictionary at all.
    if (!whole) return std::nullopt;
    return presence;
}

bool isSessionChange(sd_bus_message* message) {
    const char* interface = nullptr;
    return sd_bus_message_read(message, "s", &interface) >= 0 && interface != nullptr &&
           std::strcmp(interface, sessionInterface) == 0;
}

}  // namespace vellox::platform::logind
