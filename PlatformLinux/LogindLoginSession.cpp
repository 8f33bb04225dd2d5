#include "PlatformLinux/LogindLoginSession.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace vellox::platform {

namespace {

constexpr const char* service = "org.freedesktop.login1";
constexpr const char* managerPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
constexpr const char* userInterface = "org.freedesktop.login1.User";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
// The app polls every 1.5 s from its main thread: a stuck logind must not hold it for long.
constexpr uint64_t callTimeoutMicros = 1'000'000;

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

struct ErrorGuard {
    sd_bus_error error{};  // all null, as SD_BUS_ERROR_NULL
    ~ErrorGuard() { sd_bus_error_free(&error); }
};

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

// Sends a call whose arguments the appender adds; the reply, or nothing on any failure.
template <class Append>
Message call(sd_bus* bus, const char* path, const char* interface, const char* member,
             Append append) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, service, path, interface, member) < 0) {
        return nullptr;
    }
    Message request(raw);
    if (append(raw) < 0) return nullptr;
    ErrorGuard error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call(bus, raw, callTimeoutMicros, &error.error, &reply) < 0) return nullptr;
    return Message(reply);
}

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
