#include "PlatformLinux/BusNameOwner.h"

#include <cstring>
#include <string>

namespace vellox::platform {

namespace {

constexpr const char* busName = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";

}  // namespace

std::optional<std::string> BusNameOwner::ask(sd_bus* bus, const char* name) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    std::optional<std::string> owner;
    if (sd_bus_call_method(bus, busName, busPath, busName, "GetNameOwner", &error, &reply, "s",
                           name) >= 0) {
        const char* unique = nullptr;
        if (sd_bus_message_read(reply, "s", &unique) > 0 && unique != nullptr && unique[0] == ':')
            owner = unique;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return owner;
}

bool BusNameOwner::sentBy(sd_bus_message* message, const std::string& uniqueName) {
    const char* sender = sd_bus_message_get_sender(message);
    return sender != nullptr && !uniqueName.empty() && uniqueName == sender;
}

BusNameOwner::~BusNameOwner() {
    sd_bus_slot_unref(slot);
}

int BusNameOwner::onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BusNameOwner*>(userdata);
    // The bus sends this under its own name, which no client can take.
    const char* sender = sd_bus_message_get_sender(m);
    if (sender == nullptr || std::strcmp(sender, busName) != 0) return 0;
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || name == nullptr ||
        after == nullptr || self->name != name)
        return 0;
    if (after[0] == ':')
        self->owner = after;
    else
        self->owner.reset();
    return 0;
}

bool BusNameOwner::follow(sd_bus* bus) {
    sd_bus_slot_unref(slot);
    slot = nullptr;
    owner.reset();
    // Listening first: a change after the question is heard, and one before it is in the answer.
    // A change heard before the answer is handled after it, and ends on the newest owner alike.
    const std::string rule = std::string("type='signal',sender='") + busName + "',path='" +
                             busPath + "',interface='" + busName +
                             "',member='NameOwnerChanged',arg0='" + name + "'";
    if (sd_bus_add_match(bus, &slot, rule.c_str(), onOwnerChanged, this) < 0) return false;
    owner = ask(bus, name.c_str());
    return true;
}

}  // namespace vellox::platform
