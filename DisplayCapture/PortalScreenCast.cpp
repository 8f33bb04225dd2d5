/*
 * Carries one screen-cast session through the desktop portal over sd-bus. Each portal step goes
 * through one helper that listens for the step's Response signal, sends the call, then pumps the
 * bus until the signal handler has filled an answer record on the stack. Starting a session runs
 * CreateSession, SelectSources and Start in that order, because the later two need the session
 * path the first one returns; the PipeWire descriptor also needs that path. The bus connection,
 * the portal's unique name, the session path and the closed flag live in one shared state object.
 * Signal handlers run only while the bus is being processed, so a close by the portal shows up
 * during a later request or poll.
 */
#include "DisplayCapture/PortalScreenCast.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "DisplayCapture/FrameSource.h"
#include "PlatformLinux/BusNameOwner.h"
#include "PlatformLinux/LogindBus.h"

namespace vellox::display {

namespace {

using platform::logind::Bus;
using platform::logind::ErrorGuard;
using platform::logind::Message;

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* screenCastInterface = "org.freedesktop.portal.ScreenCast";
constexpr const char* requestInterface = "org.freedesktop.portal.Request";
constexpr const char* sessionInterface = "org.freedesktop.portal.Session";
// Method calls return at once (the answers come as Response signals); a portal that does not
// even return is gone.
constexpr uint64_t callTimeoutMicros = 5'000'000;
// The longest single sleep while waiting for an answer. The cancel flag and the time limit are
// looked at between sleeps, so either is noticed after about 0.1 s even when the bus stays silent.
constexpr uint64_t waitSliceMicros = 100'000;

// A token for one Request or Session object; the portal turns it into the object's path.
std::string freshToken(const char* prefix) {
    // One generator for the whole process, seeded at first use. The number lies between 0 and
    // 999,999,999, so the token holds only the prefix and digits, which an object path element
    // accepts.
    static std::mt19937_64 random{std::random_device{}()};
    return std::string(prefix) + std::to_string(random() % 1'000'000'000);
}

// A variant of the given type; skipped (and nothing) when it holds another.
template <typename T> std::optional<T> readVariant(sd_bus_message* m, const char* type) {
    // A failed enter leaves the read position in front of the variant. Skipping it whole keeps the
    // message in step, so the caller can still leave the dictionary entry around it.
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, type) <= 0) {
        sd_bus_message_skip(m, "v");
        return std::nullopt;
    }
    T value{};
    // Only the first character of the type is used, so this works for single basic types such as
    // "u" or "s". For text the value is a pointer into the message, valid only as long as the
    // message is.
    const int read = sd_bus_message_read_basic(m, type[0], &value);
    sd_bus_message_exit_container(m);
    if (read <= 0) return std::nullopt;
    return value;
}

// Accepts both a string and an object path, since the peeked contents decide which type is
// entered. The result is a copy, so it outlives the signal message it came from.
std::optional<std::string> readTextVariant(sd_bus_message* m) {
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, nullptr, &contents) <= 0 || contents == nullptr) {
        sd_bus_message_skip(m, "v");
        return std::nullopt;
    }
    const std::string type = contents;
    if (type != "s" && type != "o") {
        sd_bus_message_skip(m, "v");
        return std::nullopt;
    }
    auto text = readVariant<const char*>(m, type.c_str());
    if (!text || *text == nullptr) return std::nullopt;
    return std::string(*text);
}

// Reads a variant holding two signed integers, the form of a stream's size and position. Any other
// content is stepped over and gives nothing.
std::optional<std::pair<int32_t, int32_t>> readPairVariant(sd_bus_message* m) {
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "(ii)") <= 0) {
        sd_bus_message_skip(m, "v");
        return std::nullopt;
    }
    int32_t first = 0;
    int32_t second = 0;
    const int read = sd_bus_message_read(m, "(ii)", &first, &second);
    sd_bus_message_exit_container(m);
    if (read <= 0) return std::nullopt;
    return std::pair{first, second};
}

// The stream list of a Start answer: a(ua{sv}).
std::vector<PortalStream> readStreams(sd_bus_message* m) {
    // Walks the nested containers by hand: the variant, the array, one struct per stream, then
    // that stream's property dictionary. Each level entered must be left again in reverse order,
    // or the next read starts in the wrong place. A value of another type yields an empty list,
    // which start treats as a failure.
    std::vector<PortalStream> streams;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "a(ua{sv})") <= 0) {
        sd_bus_message_skip(m, "v");
        return streams;
    }
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(ua{sv})") > 0) {
        while (sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "ua{sv}") > 0) {
            PortalStream stream;
            sd_bus_message_read(m, "u", &stream.nodeID);
            if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") > 0) {
                while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
                    const char* key = nullptr;
                    sd_bus_message_read(m, "s", &key);
                    const std::string name = key ? key : "";
                    if (name == "size") {
                        // A negative width or height is dropped and leaves the size at 0 x 0, the
                        // mark for "not said". The position below has no such check, because a
                        // monitor left of or above the origin has negative coordinates.
                        if (auto size = readPairVariant(m);
                            size && size->first >= 0 && size->second >= 0)
                            stream.size = {size->first, size->second};
                    } else if (name == "position") {
                        if (auto position = readPairVariant(m))
                            stream.position = PortalPoint{position->first, position->second};
                    } else if (name == "source_type") {
                        if (auto type = readVariant<uint32_t>(m, "u")) stream.sourceType = *type;
                    } else {
                        // Unknown properties must still be consumed: sd-bus refuses to leave a
                        // container that has unread contents, and the loop could not move on to
                        // the next entry.
                        sd_bus_message_skip(m, "v");
                    }
                    sd_bus_message_exit_container(m);
                }
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
            streams.push_back(stream);
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return streams;
}

}  // namespace

// The state behind the public class. It is held on the heap and does not move, which the
// closed-session match relies on, as that match keeps a raw pointer to it.
struct PortalScreenCast::Impl {
    Bus bus;
    std::string sender;  // the unique name as the portal spells it in object paths
    // The portal's own unique name: its signals are taken from it alone, since any client of the
    // session bus may emit a signal on any path.
    std::string portalName;
    // Set as soon as CreateSession is answered and cleared by close. Its presence is what
    // openPipeWireRemote and close test.
    std::optional<std::string> session;
    sd_bus_slot* closedSlot = nullptr;
    // Turned true by the portal's Closed signal, by a failing bus in poll, or by close, and never
    // turned back.
    bool closed = false;
    // Set at the very beginning of start, so an attempt that fails or is cancelled uses up the
    // object too; a new try needs a new connection.
    bool started = false;

    // The one answer a Request object gives.
    struct Answer {
        // Points at the owning state's portalName, which outlives the request. The handler
        // compares each signal's sender with it.
        const std::string* from = nullptr;
        bool arrived = false;
        // The portal's response code, where 0 means success. It begins at 2 so that an answer
        // whose code cannot be read counts as a failure.
        uint32_t code = 2;
        std::optional<std::string> sessionHandle;
        std::optional<std::string> restoreToken;
        std::vector<PortalStream> streams;
    };

    // Runs before the members are destroyed, so the match is released while the bus connection
    // still exists.
    ~Impl() {
        if (closedSlot) sd_bus_slot_unref(closedSlot);
    }

    // Predicts the path the portal will give the Request object, so the signal can be awaited
    // before the call is made. With sender "1_42" and token "vellox7" it gives
    // "/org/freedesktop/portal/desktop/request/1_42/vellox7".
    std::string requestPath(const std::string& token) const {
        return std::string(portalPath) + "/request/" + sender + "/" + token;
    }

    static bool fromPortal(sd_bus_message* m, const std::string& portalName) {
        return platform::BusNameOwner::sentBy(m, portalName);
    }

    // Fills the waiting request's answer; it is called from within sd_bus_process. Returning 0
    // lets sd-bus go on with other handlers for the same message.
    static int onResponse(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* answer = static_cast<Answer*>(userdata);
        // Only the first Response from the portal counts. A signal from another sender is passed
        // over without marking the answer as arrived, so the wait goes on.
        if (answer->arrived || !fromPortal(m, *answer->from)) return 0;
        answer->arrived = true;
        if (sd_bus_message_read(m, "u", &answer->code) < 0) {
            answer->code = 2;
            return 0;
        }
        // Without a readable result dictionary the code alone stands, and the optional results
        // stay empty for start to check.
        if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return 0;
        while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            const std::string name = key ? key : "";
            if (name == "session_handle")
                answer->sessionHandle = readTextVariant(m);
            else if (name == "restore_token")
                answer->restoreToken = readTextVariant(m);
            else if (name == "streams")
                answer->streams = readStreams(m);
            else
                sd_bus_message_skip(m, "v");
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        return 0;
    }

    static int onClosed(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto& s = *static_cast<Impl*>(userdata);
        if (fromPortal(m, s.portalName)) s.closed = true;
        return 0;
    }

    // Finds the portal's unique name, starting the portal when the bus can. Throws CaptureError
    // stream when no one owns the portal's name.
    void findPortal() {
        // The outcome of this call is ignored on purpose: it fails where the service cannot be
        // activated, yet the portal may be running already. The owner lookup that follows decides.
        sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "StartServiceByName", nullptr, nullptr, "su",
                           portalService, 0u);
        const auto owner = platform::BusNameOwner::ask(bus.get(), portalService);
        if (!owner) throw CaptureError::stream("the desktop has no screen-cast portal");
        portalName = *owner;
    }

    // Calls a ScreenCast method whose options the appender adds after the leading arguments and
    // waits for its Request's answer.
    template <typename Append>
    Answer request(const char* member, Append append, const std::atomic<bool>& cancelled,
                   std::optional<uint64_t> answerWithinNanos = std::nullopt) {
        // The time limit counts from here, so it includes the call itself and not just the wait
        // for the signal.
        const auto asked = std::chrono::steady_clock::now();
        const std::string token = freshToken("vellox");
        std::string path = requestPath(token);
        Answer answer;
        answer.from = &portalName;
        sd_bus_slot* slot = nullptr;
        // Listening before the call: the answer may come before the call returns.
        if (sd_bus_match_signal(bus.get(), &slot, portalName.c_str(), path.c_str(),
                                requestInterface, "Response", onResponse, &answer) < 0)
            throw CaptureError::stream("cannot listen to the screen-cast portal");
        // Declared after the answer, so it is destroyed first and no match is left pointing at a
        // dead stack object, whichever throw ends the request. It holds a reference to the slot
        // variable and therefore releases whatever slot is current at the end.
        struct SlotGuard {
            sd_bus_slot*& slot;
            ~SlotGuard() { sd_bus_slot_unref(slot); }
        } guard{slot};

        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(bus.get(), &raw, portalService, portalPath,
                                           screenCastInterface, member) < 0)
            throw CaptureError::stream("cannot call the screen-cast portal");
        Message call(raw);
        // The appender writes all arguments, including the token as "handle_token". That token
        // must be the one in the path listened to above, or the answer would come on another path.
        if (append(raw, token) < 0)
            throw CaptureError::stream(std::string("cannot build the portal's ") + member);
        ErrorGuard error;
        sd_bus_message* reply = nullptr;
        // This waits only for the method's return, which carries the Request's path. Signals that
        // come in meanwhile are queued by sd-bus and reach the handler in the processing loop
        // below.
        if (sd_bus_call(bus.get(), raw, callTimeoutMicros, &error.error, &reply) < 0) {
            const std::string why = error.error.message ? error.error.message : "no answer";
            throw CaptureError::stream("the screen-cast portal refused " + std::string(member) +
                                       ": " + why);
        }
        Message answerMessage(reply);
        const char* handle = nullptr;
        if (sd_bus_message_read(reply, "o", &handle) > 0 && handle && path != handle) {
            // An older portal chose its own path: listen there too.
            path = handle;
            sd_bus_slot* other = nullptr;
            sd_bus_match_signal(bus.get(), &other, portalName.c_str(), path.c_str(),
                                requestInterface, "Response", onResponse, &answer);
            // The new match is in place before the old one is released. Assigning through the
            // variable hands the new slot to the guard.
            sd_bus_slot_unref(slot);
            slot = other;
        }
        // An answer that has arrived wins over a cancel or a timeout, as it is tested first. Both
        // of those close the Request before throwing, so the portal does not keep a dialog open
        // for a caller that has gone.
        while (!answer.arrived) {
            if (cancelled) {
                closeRequest(path);
                throw CaptureError::stream("stopped before it started");
            }
            if (answerWithinNanos && std::chrono::steady_clock::now() - asked >
                                         std::chrono::nanoseconds(*answerWithinNanos)) {
                // The dialog is closed with the request.
                closeRequest(path);
                throw CaptureError::stream("the screen-cast portal did not answer in time");
            }
            const int processed = sd_bus_process(bus.get(), nullptr);
            if (processed < 0) throw CaptureError::stream("the session bus went away");
            // A positive result means a message was handled and more may be queued. Sleeping is
            // right only once the queue is empty, and arrived is tested again before each further
            // step.
            if (processed > 0) continue;
            if (sd_bus_wait(bus.get(), waitSliceMicros) < 0)
                throw CaptureError::stream("the session bus went away");
        }
        return answer;
    }

    // The result is ignored: the caller is about to throw its own error, and the Request may have
    // ended by itself.
    void closeRequest(const std::string& path) {
        sd_bus_call_method(bus.get(), portalService, path.c_str(), requestInterface, "Close",
                           nullptr, nullptr, "");
    }

    // Addresses the portal by its well-known name, so it works before start has found the unique
    // name. Any error, a missing interface included, becomes nothing.
    std::optional<uint32_t> property(const char* name) {
        ErrorGuard error;
        uint32_t value = 0;
        if (sd_bus_get_property_trivial(bus.get(), portalService, portalPath, screenCastInterface,
                                        name, &error.error, 'u', &value) < 0)
            return std::nullopt;
        return value;
    }
};

PortalScreenCast::PortalScreenCast(std::unique_ptr<Impl> impl_) : impl(std::move(impl_)) {}

// Closing makes a blocking call on the bus when a session is still open.
PortalScreenCast::~PortalScreenCast() {
    close();
}

// Only opens the bus and works out the sender's spelling; the portal itself is first looked for in
// start. A failed open leaves the bus empty, so both ways of connecting share the one check below.
std::unique_ptr<PortalScreenCast> PortalScreenCast::connect(const std::string& busAddress) {
    Bus bus;
    if (busAddress.empty()) {
        sd_bus* raw = nullptr;
        if (sd_bus_open_user(&raw) >= 0) bus = Bus(raw);
    } else {
        bus = platform::logind::openBus(busAddress);
    }
    if (!bus) throw CaptureError::stream("the session bus cannot be reached");
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus.get(), &unique) < 0 || unique == nullptr)
        throw CaptureError::stream("the session bus gave no name");
    auto impl = std::make_unique<Impl>();
    impl->bus = std::move(bus);
    // ":1.42" becomes "1_42" in the portal's object paths.
    std::string sender = unique[0] == ':' ? unique + 1 : unique;
    // Every dot is replaced, as a dot is not allowed in an object path.
    std::replace(sender.begin(), sender.end(), '.', '_');
    impl->sender = sender;
    return std::unique_ptr<PortalScreenCast>(new PortalScreenCast(std::move(impl)));
}

std::optional<PortalSourceTypes> PortalScreenCast::availableSourceTypes() {
    if (auto raw = impl->property("AvailableSourceTypes")) return PortalSourceTypes{*raw};
    return std::nullopt;
}

std::optional<PortalCursorModes> PortalScreenCast::availableCursorModes() {
    if (auto raw = impl->property("AvailableCursorModes")) return PortalCursorModes{*raw};
    return std::nullopt;
}

PortalGrant PortalScreenCast::start(const PortalRequest& request,
                                    const std::atomic<bool>& cancelled) {
    Impl& s = *impl;
    if (s.started) throw CaptureError::stream("the portal session was started already");
    s.started = true;
    if (cancelled) throw CaptureError::stream("stopped before it started");
    s.findPortal();

    // Two tokens go with CreateSession: this one names the Session object, while the one made
    // inside the request names the Request object that answers.
    const std::string sessionToken = freshToken("vellox_session");
    auto created = s.request(
        "CreateSession",
        [&](sd_bus_message* m, const std::string& token) {
            return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token.c_str(),
                                         "session_handle_token", "s", sessionToken.c_str());
        },
        cancelled);
    if (created.code != 0) throw CaptureError::stream("the portal could not make a session");
    if (!created.sessionHandle) throw CaptureError::stream("the portal gave no session");
    // Stored before the next steps, so if one of them throws, destroying the object still closes
    // the session at the portal.
    s.session = created.sessionHandle;
    sd_bus_match_signal(s.bus.get(), &s.closedSlot, s.portalName.c_str(), s.session->c_str(),
                        sessionInterface, "Closed", Impl::onClosed, &s);

    // Offer only what the portal has; a cursor mode it lacks is left to its default.
    uint32_t types = request.types;
    // Asking for monitor and window (3) where the portal offers only monitors (1) sends 1. Where
    // nothing overlaps, for example 3 against 4, the mask is sent unchanged, since 0 would ask for
    // no source at all, and the portal gives its own verdict.
    if (auto available = availableSourceTypes(); available && (available->rawValue & types) != 0)
        types &= available->rawValue;
    std::optional<uint32_t> cursor;
    if (auto modes = availableCursorModes()) {
        // The wanted mode is tried first, then the embedded one. Wanting metadata (4) from a
        // portal that offers 3 picks embedded (2); from one that offers only 1, no mode is chosen
        // and the option is left out.
        for (uint32_t mode : {request.cursorMode, PortalCursorModes::embedded})
            if (modes->contains(mode)) {
                cursor = mode;
                break;
            }
    }
    auto selected = s.request(
        "SelectSources",
        [&](sd_bus_message* m, const std::string& token) {
            // The dictionary is opened by hand because its number of entries varies: four are
            // fixed, while the cursor mode and the restore token are added only when there is one.
            // Any negative result makes the request throw before anything is sent.
            int r = sd_bus_message_append(m, "o", s.session->c_str());
            if (r < 0) return r;
            r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
            if (r < 0) return r;
            r = sd_bus_message_append(m, "{sv}{sv}{sv}{sv}", "handle_token", "s", token.c_str(),
                                      "types", "u", types, "multiple", "b", 0, "persist_mode", "u",
                                      request.persistMode);
            if (r < 0) return r;
            if (cursor && (r = sd_bus_message_append(m, "{sv}", "cursor_mode", "u", *cursor)) < 0)
                return r;
            if (request.restoreToken &&
                (r = sd_bus_message_append(m, "{sv}", "restore_token", "s",
                                           request.restoreToken->c_str())) < 0)
                return r;
            return sd_bus_message_close_container(m);
        },
        cancelled);
    // No dialog shows here: a failure is the portal's, not the user's answer.
    if (selected.code != 0) throw CaptureError::stream("the portal could not select sources");

    // Only this step gets the caller's time limit, because it is the one that may wait for a
    // person. The earlier two end on an answer, a cancel or a bus failure.
    auto started = s.request(
        "Start",
        [&](sd_bus_message* m, const std::string& token) {
            return sd_bus_message_append(m, "osa{sv}", s.session->c_str(), "", 1, "handle_token",
                                         "s", token.c_str());
        },
        cancelled, request.answerWithinNanos);
    // 1: the user said no in the dialog; 2: the desktop ended it some other way. Neither gives
    // a picture, and both leave the choice with the user: the only answers that refuse.
    if (started.code != 0) throw CaptureError::notPermitted();
    if (started.streams.empty()) throw CaptureError::stream("the portal gave no stream");
    return {started.streams, started.restoreToken};
}

// Unlike the steps of start, this method answers in its direct reply, so no Request object or
// signal is involved. It needs the session that start made and throws once close has dropped it.
int PortalScreenCast::openPipeWireRemote() {
    Impl& s = *impl;
    if (!s.session) throw CaptureError::stream("no portal session");
    ErrorGuard error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(s.bus.get(), portalService, portalPath, screenCastInterface,
                           "OpenPipeWireRemote", &error.error, &reply, "oa{sv}", s.session->c_str(),
                           0) < 0) {
        const std::string why = error.error.message ? error.error.message : "no answer";
        throw CaptureError::stream("the portal gave no PipeWire connection: " + why);
    }
    Message answer(reply);
    int fd = -1;
    if (sd_bus_message_read(reply, "h", &fd) <= 0 || fd < 0)
        throw CaptureError::stream("the portal gave no PipeWire connection");
    // The descriptor belongs to the message: keep a copy of our own.
    const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) throw CaptureError::stream("the PipeWire connection cannot be kept");
    return kept;
}

// First handles everything already queued without sleeping, so a close that has come in is
// reported at once. Only then does it wait, and it drains the queue once more afterwards. With a
// timeout of 0 it never sleeps.
bool PortalScreenCast::poll(uint64_t timeoutMicros) {
    Impl& s = *impl;
    if (s.closed || !s.bus) return true;
    for (;;) {
        const int processed = sd_bus_process(s.bus.get(), nullptr);
        if (processed < 0) {
            // A bus that went away took the session with it.
            s.closed = true;
            return true;
        }
        if (s.closed) return true;
        if (processed == 0) break;
    }
    if (timeoutMicros > 0) {
        sd_bus_wait(s.bus.get(), timeoutMicros);
        while (sd_bus_process(s.bus.get(), nullptr) > 0) {
        }
    }
    return s.closed;
}

// Tells the portal only when there is a session it has not ended itself. The flag and the cleared
// path make a second call do nothing, and make poll answer true from then on.
void PortalScreenCast::close() {
    Impl& s = *impl;
    if (s.session && !s.closed && s.bus)
        sd_bus_call_method(s.bus.get(), portalService, s.session->c_str(), sessionInterface,
                           "Close", nullptr, nullptr, "");
    s.closed = true;
    s.session.reset();
}

}  // namespace vellox::display
