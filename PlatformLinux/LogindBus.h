#pragma once

#include <memory>
#include <string>
#include <systemd/sd-bus.h>

// The little of sd-bus that the logind readers share: a bus connection, a bounded method call to
// logind, and owners that free what sd-bus hands out. Internal to this library.
namespace vellox::platform::logind {

inline constexpr const char* service = "org.freedesktop.login1";
inline constexpr const char* managerPath = "/org/freedesktop/login1";
inline constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
// Every call is bounded: a stuck logind must not hold the caller for long.
inline constexpr uint64_t callTimeoutMicros = 1'000'000;

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// The system bus for an empty address, else the bus at that D-Bus address; nothing on failure.
Bus openBus(const std::string& address);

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
    sd_bus_error error{};  // all null, as SD_BUS_ERROR_NULL
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus, raw, callTimeoutMicros, &error, &reply);
    sd_bus_error_free(&error);
    if (r < 0) return nullptr;
    return Message(reply);
}

}  // namespace vellox::platform::logind
