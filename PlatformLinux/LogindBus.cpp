/*
 * Finds the logind session this process belongs to and decodes session properties and change
 * signals. The search comes in two forms with the same steps: ask for the session by process id,
 * else get the user's object and read its Display property. sessionPath makes the calls one after
 * another and returns the result, while findSessionPath sends the first request and lets each
 * reply handler send the next, with a shared Lookup carried along until its callback gets a path
 * or nothing. The message readers advance the message's read position, so they must run in the
 * order of its fields.
 */
#include "PlatformLinux/LogindBus.h"

#include <cstring>
#include <string_view>
#include <unistd.h>

namespace vellox::platform::logind {

namespace {

std::optional<std::string> readObjectPath(sd_bus_message* reply) {
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "o", &path) < 0 || path == nullptr) return std::nullopt;
    // Copied because the pointer refers to memory inside the message and dies with it.
    return std::string(path);
}

// The user's Display property: the path of their display session, nothing for a user without one
// (reported as ("", "/")).
std::optional<std::string> readDisplaySession(sd_bus_message* reply) {
    const char* id = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "v", "(so)", &id, &path) < 0 || path == nullptr) {
        return std::nullopt;
    }
    if (std::string_view(path) == "/") return std::nullopt;
    return std::string(path);
}

int appendPid(sd_bus_message* m) {
    // The value goes through variadic arguments, where nothing converts it, so the cast must match
    // the 32-bit "u".
    return sd_bus_message_append(m, "u", static_cast<uint32_t>(getpid()));
}
int appendUid(sd_bus_message* m) {
    return sd_bus_message_append(m, "u", static_cast<uint32_t>(getuid()));
}
int appendDisplayProperty(sd_bus_message* m) {
    return sd_bus_message_append(m, "ss", userInterface, "Display");
}

// The bus is borrowed, so a Lookup must not be used after its connection is gone. Each path
// through the reply handlers either calls found once or sends the next step, never both.
struct Lookup {
    sd_bus* bus;
    std::function<void(std::optional<std::string>)> found;
};
using LookupRef = std::shared_ptr<Lookup>;

// Sends one step of a lookup. Its slot floats with the connection and keeps a reference to the
// lookup, let go when the slot goes: after its reply was handled, or with the connection.
bool sendStep(const LookupRef& lookup, const char* path, const char* interface, const char* member,
              int (*append)(sd_bus_message*), sd_bus_message_handler_t step) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(lookup->bus, &raw, service, path, interface, member) < 0) {
        return false;
    }
    Message request(raw);
    if (append(raw) < 0) return false;
    // The C callback can carry only a plain pointer, so a shared reference is put on the heap.
    // Until the destroy callback is set below, this function has to delete it itself, as it does
    // when the call fails.
    auto* held = new LookupRef(lookup);
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(lookup->bus, &slot, raw, step, held, callTimeoutMicros) < 0) {
        delete held;
        return false;
    }
    sd_bus_slot_set_destroy_callback(slot,
                                     [](void* data) { delete static_cast<LookupRef*>(data); });
    // Floating hands the slot's lifetime to the connection. It must come before the unref:
    // dropping the last reference to a slot that does not float would cancel the call.
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    return true;
}

LookupRef lookupOf(void* userdata) {
    return *static_cast<LookupRef*>(userdata);
}

int onDisplay(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    const LookupRef lookup = lookupOf(userdata);
    // A call that timed out arrives here as an error reply too, so the callback still gets its
    // answer.
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        lookup->found(std::nullopt);
    } else {
        lookup->found(readDisplaySession(reply));
    }
    return 0;
}

int onUser(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    const LookupRef lookup = lookupOf(userdata);
    std::optional<std::string> user;
    if (!sd_bus_message_is_method_error(reply, nullptr)) user = readObjectPath(reply);
    // When the step is sent, the answer is left to onDisplay; found is called here only if the
    // chain ends.
    if (!user || !sendStep(lookup, user->c_str(), propertiesInterface, "Get", appendDisplayProperty,
                           onDisplay)) {
        lookup->found(std::nullopt);
    }
    return 0;
}

int onSessionOfPid(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    const LookupRef lookup = lookupOf(userdata);
    if (!sd_bus_message_is_method_error(reply, nullptr)) {
        if (auto path = readObjectPath(reply)) {
            lookup->found(std::move(path));
            return 0;
        }
    }
    // Reached on an error reply as well as on a reply without a readable path.
    if (!sendStep(lookup, managerPath, managerInterface, "GetUser", appendUid, onUser))
        lookup->found(std::nullopt);
    return 0;
}

}  // namespace

// An empty address means the system bus. Returns null when any step of opening fails.
Bus openBus(const std::string& address) {
    sd_bus* raw = nullptr;
    if (address.empty()) {
        if (sd_bus_open_system(&raw) < 0) return nullptr;
        return Bus(raw);
    }
    if (sd_bus_new(&raw) < 0) return nullptr;
    Bus bus(raw);
    // As a bus client the connection introduces itself with Hello when started, which a message
    // bus requires before it routes calls.
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0) {
        return nullptr;
    }
    return bus;
}

// This process's session, or the user's display session when the process is in none (logind
// answers NoSessionForPID for a process started by the user's service manager).
std::optional<std::string> sessionPath(sd_bus* bus) {
    if (auto reply = call(bus, managerPath, managerInterface, "GetSessionByPID", appendPid)) {
        if (auto path = readObjectPath(reply.get())) return path;
    }
    auto userReply = call(bus, managerPath, managerInterface, "GetUser", appendUid);
    if (!userReply) return std::nullopt;
    auto userPath = readObjectPath(userReply.get());
    if (!userPath) return std::nullopt;
    auto display = call(bus, userPath->c_str(), propertiesInterface, "Get", appendDisplayProperty);
    if (!display) return std::nullopt;
    return readDisplaySession(display.get());
}

// False means the first request was not sent and found will not be called. After true, found runs
// from a reply handler, so the connection must be processed; if it closes first, found may never
// run.
bool findSessionPath(sd_bus* bus, std::function<void(std::optional<std::string>)> found) {
    auto lookup = std::make_shared<Lookup>(Lookup{bus, std::move(found)});
    return sendStep(lookup, managerPath, managerInterface, "GetSessionByPID", appendPid,
                    onSessionOfPid);
}

// Reads one a{sv} entry's boolean, leaving the entry consumed whatever its type.
std::optional<bool> readBooleanVariant(sd_bus_message* reply) {
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(reply, nullptr, &contents) < 0 || contents == nullptr) {
        return std::nullopt;
    }
    // Another type is skipped whole, so that the caller can leave the dictionary entry and go on
    // to the next.
    if (std::strcmp(contents, "b") != 0) {
        sd_bus_message_skip(reply, "v");
        return std::nullopt;
    }
    // sd-bus stores a "b" through an int pointer; a C++ bool would be too small for it.
    int value = 0;
    if (sd_bus_message_read(reply, "v", "b", &value) < 0) return std::nullopt;
    return value != 0;
}

// Calls found while still reading, so a false result can follow values already handed out. For
// Active = true, an unrelated property and LockedHint holding a string, found gets (active, true)
// and then (lockedHint, nothing).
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
        // Leaving fails while part of the entry is unread, which also catches a value that
        // readBooleanVariant could not consume.
        if (sd_bus_message_exit_container(message) < 0) return false;
    }
    // Entering gives 0 at the end of the array and a negative number on an error, so only the
    // former counts as a complete read.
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

// Consumes the leading interface name, so it can be asked once per message, and leaves the read
// position at the changed properties that follow in a PropertiesChanged signal.
bool isSessionChange(sd_bus_message* message) {
    const char* interface = nullptr;
    return sd_bus_message_read(message, "s", &interface) >= 0 && interface != nullptr &&
           std::strcmp(interface, sessionInterface) == 0;
}

}  // namespace vellox::platform::logind
