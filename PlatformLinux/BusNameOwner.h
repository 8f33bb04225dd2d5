#pragma once

// Only the Linux libraries' own sources include this (sd-bus).

#include <systemd/sd-bus.h>

#include <optional>
#include <string>

namespace vellox::platform {

// Who owns a service's well-known bus name, so that its signals are taken from it alone. The bus
// applies a match rule's sender only to signals sent to everyone, and sd-bus cannot compare a
// unique sender with a well-known name: any client may send one connection alone a signal shaped
// like the service's, so each signal is checked against the owner's unique name here.
//
// Used on the thread of its connection, which it must not outlive. follow keeps the owner as the
// name changes hands (a service that restarts, or starts only later), from the bus's own
// NameOwnerChanged, which no other client can send in the bus's name.
class BusNameOwner {
public:
    // The name's owner now, asked of the bus itself, which answers at once; nothing when no one
    // owns it or the bus did not answer.
    static std::optional<std::string> ask(sd_bus* bus, const char* name);
    // Whether the message came from the connection of this unique name.
    static bool sentBy(sd_bus_message* message, const std::string& uniqueName);

    explicit BusNameOwner(std::string name) : name(std::move(name)) {}
    ~BusNameOwner();
    BusNameOwner(const BusNameOwner&) = delete;
    BusNameOwner& operator=(const BusNameOwner&) = delete;

    // Listens for the name changing hands, then asks who owns it now; false when the bus refused
    // the subscription (nothing is then taken as the service's).
    bool follow(sd_bus* bus);
    // Whether the message came from the name's owner as last known.
    bool sent(sd_bus_message* message) const { return owner && sentBy(message, *owner); }

private:
    static int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*);

    std::string name;
    std::optional<std::string> owner;
    sd_bus_slot* slot = nullptr;
};

}  // namespace vellox::platform
