#pragma once

// sd-bus helpers shared by the logind readers and watchers. Only PlatformLinux's own sources
// include this.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vellox::platform::logind {

inline constexpr const char* service = "org.freedesktop.login1";
inline constexpr const char* managerPath = "/org/freedesktop/login1";
inline constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
inline constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
inline constexpr const char* userInterface = "org.freedesktop.login1.User";
inline constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
// A logind that does not answer must not hold a caller for long.
inline constexpr uint64_t callTimeoutMicros = 1'000'000;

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

// Sends a call to logind whose arguments the appender adds; the reply, or nothing on any failure.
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

// The system bus for an empty address, else the bus at a D-Bus address; nothing when it cannot
// be reached.
Bus openBus(const std::string& address);

// This process's session, or the user's display session when the process is in none (logind
// answers NoSessionForPID for a process started by the user's service manager).
std::optional<std::string> sessionPath(sd_bus* bus);

// The same lookup without waiting: each step is a call whose reply the connection's processing
// (sd_bus_process) hands on, each bounded by callTimeoutMicros. `found` runs once, from inside that
// processing, with the path or nothing (no session, no answer in time, a connection that closed);
// or never, when the connection is freed first. False, and `found` never runs, when the first call
// could not be sent.
bool findSessionPath(sd_bus* bus, std::function<void(std::optional<std::string>)> found);

// Reads a variant holding a boolean; nothing (with the variant consumed) for any other type.
std::optional<bool> readBooleanVariant(sd_bus_message* message);

// The session's lock hint and presence as a property dictionary (a{sv}: a GetAll reply, or the
// changed values of PropertiesChanged) gives them: each absent when it is not there or not a
// boolean.
struct SessionPresence {
    std::optional<bool> lockedHint;
    std::optional<bool> active;
};
// Reads the dictionary, handing each lock hint or presence to `found` as it is read (the value
// absent when not a boolean); false when it is not one or breaks off part-way, after what came
// before it was handed over.
enum class SessionProperty : uint8_t { lockedHint, active };
bool readSessionProperties(sd_bus_message* message,
                           const std::function<void(SessionProperty, std::optional<bool>)>& found);
// Reads the whole dictionary; nothing when it is not one or breaks off part-way.
std::optional<SessionPresence> readSessionPresence(sd_bus_message* message);

// Reads a PropertiesChanged signal's interface name: whether the change is the session's.
bool isSessionChange(sd_bus_message* message);

}  // namespace vellox::platform::logind
