/*
 * Answers as the desktop's ScreenCast portal on a private D-Bus, from a thread of its own, with
 * results its owner has set beforehand. A client goes through CreateSession, SelectSources, Start
 * and OpenPipeWireRemote; the first three reply with a request path and give their outcome in a
 * Response signal on that path. Bus callbacks and the processing loop run on that one thread. The
 * owner's calls from outside touch only values under a mutex or raise atomic flags, which the loop
 * turns into signals. A second connection sends forged signals under a different sender.
 */
#include "TestSupport/StandInPortal.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace vellox::display::testing {

namespace {

constexpr const char* portalPath = "/org/freedesktop/portal/desktop";

// Turns the caller's unique name into one element of an object path, where colons and dots are not
// allowed: ":1.42" becomes "1_42". A message without a sender gives an empty string.
std::string senderPart(sd_bus_message* m) {
    const char* sender = sd_bus_message_get_sender(m);
    std::string text = sender ? sender : "";
    if (!text.empty() && text[0] == ':') text.erase(0, 1);
    std::replace(text.begin(), text.end(), '.', '_');
    return text;
}

// Reads an a{sv} of options: strings and unsigned numbers by name, the rest skipped.
struct OptionMap {
    // Kept in the order read, and looked up from the front, so of two entries with the same key
    // the first one counts.
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, uint32_t>> numbers;

    std::optional<std::string> text(const std::string& key) const {
        for (const auto& [name, value] : texts)
            if (name == key) return value;
        return std::nullopt;
    }
    std::optional<uint32_t> number(const std::string& key) const {
        for (const auto& [name, value] : numbers)
            if (name == key) return value;
        return std::nullopt;
    }
};

// The read position must stand at the a{sv}, so callers with leading arguments read those first. A
// negative result is an sd-bus error, which the callbacks return as they got it.
int readOptions(sd_bus_message* m, OptionMap& into) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        const char* contents = nullptr;
        // The variant's signature is looked at before reading, because a read with the wrong type
        // fails. Only exactly "s" and "u" are kept.
        sd_bus_message_peek_type(m, nullptr, &contents);
        const std::string type = contents ? contents : "";
        if (type == "s") {
            const char* value = nullptr;
            sd_bus_message_read(m, "v", "s", &value);
            into.texts.emplace_back(key, value ? value : "");
        } else if (type == "u") {
            uint32_t value = 0;
            sd_bus_message_read(m, "v", "u", &value);
            into.numbers.emplace_back(key, value);
        } else {
            // The value still has to be consumed: a container can be left only once everything in
            // it has been read.
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    return sd_bus_message_exit_container(m);
}

}  // namespace

struct StandInPortal::Impl {
    // Set before the thread starts and not changed by the code here afterwards, so it is read
    // without the lock.
    Options options;
    sd_bus* bus = nullptr;
    sd_bus* intruder = nullptr;  // another client of the bus, which forges the portal's signals
    std::thread thread;
    // Raised by the owner's thread and taken up by the loop, which leaves the bus connections to
    // one thread while it runs.
    std::atomic<bool> exit{false};
    std::atomic<bool> closeWanted{false};
    std::atomic<bool> forgeClosedWanted{false};
    // Guarded by the lock below, like the start code, the lists and the counters. Empty means no
    // Start response is forged.
    std::optional<std::string> forgedToken;

    mutable std::mutex lock;
    uint32_t startCode = 0;
    std::vector<Selection> selections;
    std::vector<std::string> tokens;
    std::vector<std::string> sessions;
    // Entries are only added, also when a session selects twice, and they stay after the session
    // closes.
    std::vector<std::pair<std::string, uint32_t>> selectedTypes;  // session → types
    int remotes = 0;
    int closedByClient = 0;

    // Start answers whose dialog is still open; only the portal's thread touches them.
    struct OpenDialog {
        std::chrono::steady_clock::time_point due;
        std::string session;
        std::string path;
        // The outcome is fixed when Start is called, so a start code set while the dialog is open
        // applies to later calls only.
        uint32_t code = 0;
        uint32_t node = 0;
        uint32_t type = 1;
        std::string token;
    };
    std::vector<OpenDialog> dialogs;

    // Either connection may be missing when starting up failed halfway. The loop must have ended
    // before this runs, since it uses the first connection without further checks.
    ~Impl() {
        if (bus) sd_bus_flush_close_unref(bus);
        if (intruder) sd_bus_flush_close_unref(intruder);
    }

    // Sender ":1.42" with handle_token "abc" gives
    // /org/freedesktop/portal/desktop/request/1_42/abc. The path can be worked out from the call
    // alone, so a client may listen on it before calling. Calls without a token share the ending
    // "t".
    std::string requestPath(sd_bus_message* m, const OptionMap& options) {
        return std::string(portalPath) + "/request/" + senderPart(m) + "/" +
               options.text("handle_token").value_or("t");
    }

    // Replies with the Request's path, then answers through its Response signal, whose results
    // `results` appends inside the a{sv}.
    template <typename Results>
    int answer(sd_bus_message* call, const std::string& path, uint32_t code, Results results) {
        // The reply goes first and the signal follows on the same connection, so the client
        // receives the path before the outcome.
        int r = sd_bus_reply_method_return(call, "o", path.c_str());
        if (r < 0) return r;
        return respond(bus, path, code, results);
    }

    // The Response signal of a Request, sent from `from`.
    template <typename Results>
    static int respond(sd_bus* from, const std::string& path, uint32_t code, Results results) {
        sd_bus_message* signal = nullptr;
        int r = sd_bus_message_new_signal(from, &signal, path.c_str(),
                                          "org.freedesktop.portal.Request", "Response");
        if (r < 0) return r;
        // Each step runs only if the one before succeeded, and r keeps the first error. The
        // message is released below in either case.
        if ((r = sd_bus_message_append(signal, "u", code)) >= 0 &&
            (r = sd_bus_message_open_container(signal, SD_BUS_TYPE_ARRAY, "{sv}")) >= 0 &&
            (r = results(signal)) >= 0 && (r = sd_bus_message_close_container(signal)) >= 0)
            r = sd_bus_send(from, signal, nullptr);
        sd_bus_message_unref(signal);
        // The loop processes only the first connection, so anything still queued on the second one
        // has to be pushed out here.
        if (r >= 0) sd_bus_flush(from);
        return r;
    }

    static int createSession(sd_bus_message* m, void* data, sd_bus_error*) {
        auto& s = *static_cast<Impl*>(data);
        OptionMap options;
        if (int r = readOptions(m, options); r < 0) return r;
        // Built like a request path, but under "session" and ending in "s" when no token is given.
        // It is listed before the answer goes out, so a close asked for right afterwards already
        // finds it.
        const std::string session = std::string(portalPath) + "/session/" + senderPart(m) + "/" +
                                    options.text("session_handle_token").value_or("s");
        {
            std::lock_guard guard(s.lock);
            s.sessions.push_back(session);
        }
        return s.answer(m, s.requestPath(m, options), 0, [&](sd_bus_message* signal) {
            return sd_bus_message_append(signal, "{sv}", "session_handle", "s", session.c_str());
        });
    }

    static int selectSources(sd_bus_message* m, void* data, sd_bus_error*) {
        auto& s = *static_cast<Impl*>(data);
        const char* session = nullptr;
        if (int r = sd_bus_message_read(m, "o", &session); r < 0) return r;
        OptionMap options;
        if (int r = readOptions(m, options); r < 0) return r;
        {
            std::lock_guard guard(s.lock);
            // Missing types are recorded as 0, while the other three are passed on as optionals,
            // so an option left out differs from one sent as zero.
            s.selections.push_back({options.number("types").value_or(0),
                                    options.number("cursor_mode"), options.number("persist_mode"),
                                    options.text("restore_token")});
            s.selectedTypes.emplace_back(session ? session : "",
                                         options.number("types").value_or(0));
        }
        // Success with an empty result dictionary: the callback adds nothing.
        return s.answer(m, s.requestPath(m, options), 0, [](sd_bus_message*) { return 0; });
    }

    static int start(sd_bus_message* m, void* data, sd_bus_error*) {
        auto& s = *static_cast<Impl*>(data);
        const char* session = nullptr;
        const char* parent = nullptr;
        if (int r = sd_bus_message_read(m, "os", &session, &parent); r < 0) return r;
        OptionMap options;
        if (int r = readOptions(m, options); r < 0) return r;
        uint32_t code = 0;
        std::string token;
        uint32_t type = 1;
        {
            std::lock_guard guard(s.lock);
            // Type 4 is granted only if a selection of this session asked for exactly 4. A mix
            // such as 5 (1 and 4) gets type 1.
            for (const auto& [selected, types] : s.selectedTypes)
                if (selected == session && types == 4) type = 4;
            code = s.startCode;
            if (code == 0) {
                // Numbered by how many were made before: "restore-1", then "restore-2". A refused
                // Start makes none and uses up no number.
                token = "restore-" + std::to_string(s.tokens.size() + 1);
                s.tokens.push_back(token);
            }
        }
        // The callback runs on the portal's thread and outside the lock, so it may call this
        // object's getters without blocking itself. A refused Start does not ask for a node.
        const uint32_t node = code == 0 && s.options.node ? s.options.node() : 0;
        std::optional<std::string> forged;
        {
            std::lock_guard guard(s.lock);
            forged = s.forgedToken;
        }
        // Sent ahead of the genuine answer, on the same request path and with code 0 even if the
        // real code is a refusal. It carries the forged token, and its sender is the second
        // connection's name, not the portal's.
        if (forged && s.intruder)
            respond(s.intruder, s.requestPath(m, options), 0,
                    [&](sd_bus_message* signal) { return s.grant(signal, node, type, *forged); });
        // With a dialog time set, the caller gets its request path at once and the Response waits
        // until the loop finds it due. Session and path are copied into strings because the
        // message does not outlive this call by right.
        if (s.options.dialogOpenNanos > 0) {
            const std::string path = s.requestPath(m, options);
            s.dialogs.push_back({std::chrono::steady_clock::now() +
                                     std::chrono::nanoseconds(s.options.dialogOpenNanos),
                                 session, path, code, node, type, token});
            return sd_bus_reply_method_return(m, "o", path.c_str());
        }
        return s.answer(m, s.requestPath(m, options), code, [&](sd_bus_message* signal) {
            // A refusal carries its code and an empty dictionary.
            if (code != 0) return 0;
            return s.grant(signal, node, type, token);
        });
    }

    // The results of a granted Start: one stream of the type and the restore token.
    int grant(sd_bus_message* signal, uint32_t node, uint32_t type, const std::string& token) {
        int r = 0;
        // Opens five levels: the "streams" entry, its variant, the array of streams, one stream's
        // struct and that stream's property dictionary. Whatever is appended next lands in those
        // properties.
        if ((r = sd_bus_message_open_container(signal, SD_BUS_TYPE_DICT_ENTRY, "sv")) < 0 ||
            (r = sd_bus_message_append(signal, "s", "streams")) < 0 ||
            (r = sd_bus_message_open_container(signal, SD_BUS_TYPE_VARIANT, "a(ua{sv})")) < 0 ||
            (r = sd_bus_message_open_container(signal, SD_BUS_TYPE_ARRAY, "(ua{sv})")) < 0 ||
            (r = sd_bus_message_open_container(signal, SD_BUS_TYPE_STRUCT, "ua{sv}")) < 0 ||
            (r = sd_bus_message_append(signal, "u", node)) < 0 ||
            (r = sd_bus_message_open_container(signal, SD_BUS_TYPE_ARRAY, "{sv}")) < 0 ||
            (r = sd_bus_message_append(signal, "{sv}", "source_type", "u", type)) < 0)
            return r;
        // A virtual screen's size is its stream's to set.
        if (type != 4 && (r = sd_bus_message_append(signal, "{sv}", "size", "(ii)",
                                                    static_cast<int32_t>(options.size.width),
                                                    static_cast<int32_t>(options.size.height))) < 0)
            return r;
        // Only a virtual screen gets a position, and only if one was set in the options; otherwise
        // the property is left out altogether.
        if (type == 4 && options.virtualPosition &&
            (r = sd_bus_message_append(signal, "{sv}", "position", "(ii)",
                                       options.virtualPosition->first,
                                       options.virtualPosition->second)) < 0)
            return r;
        // One close for each of the five containers opened above, which brings the message back to
        // the outer dictionary. The restore token has to be a sibling of "streams", not a property
        // of the stream.
        if ((r = sd_bus_message_close_container(signal)) < 0 ||
            (r = sd_bus_message_close_container(signal)) < 0 ||
            (r = sd_bus_message_close_container(signal)) < 0 ||
            (r = sd_bus_message_close_container(signal)) < 0 ||
            (r = sd_bus_message_close_container(signal)) < 0)
            return r;
        return sd_bus_message_append(signal, "{sv}", "restore_token", "s", token.c_str());
    }

    static int closeSession(sd_bus_message* m, void* data, sd_bus_error*) {
        auto& s = *static_cast<Impl*>(data);
        // The handler serves every path below the session prefix, so the message's own path tells
        // which session is meant.
        const std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
        {
            std::lock_guard guard(s.lock);
            std::erase(s.sessions, path);
            // Counts calls, not sessions: closing one that is no longer listed counts as well.
            ++s.closedByClient;
        }
        // A dialog of the closed session goes unanswered. No lock is needed, as this runs on the
        // same thread as the loop.
        std::erase_if(s.dialogs, [&](const OpenDialog& dialog) { return dialog.session == path; });
        return sd_bus_reply_method_return(m, "");
    }

    static int openRemote(sd_bus_message* m, void* data, sd_bus_error* error) {
        auto& s = *static_cast<Impl*>(data);
        // Ownership of the descriptor passes to this function, which closes it after the reply. A
        // negative one, or no callback, becomes a D-Bus error and is not counted.
        const int fd = s.options.remote ? s.options.remote() : -1;
        if (fd < 0)
            return sd_bus_error_set(error, "org.freedesktop.portal.Error.Failed", "no remote");
        {
            std::lock_guard guard(s.lock);
            ++s.remotes;
        }
        const int r = sd_bus_reply_method_return(m, "h", fd);
        close(fd);  // the reply holds its own copy
        return r;
    }

    static int property(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply,
                        void* data, sd_bus_error*) {
        auto& s = *static_cast<Impl*>(data);
        const std::string which = name;
        // One getter serves all three properties; "version" matches neither name below and keeps
        // this value.
        uint32_t value = 4;  // version
        if (which == "AvailableSourceTypes") value = s.options.sourceTypes;
        if (which == "AvailableCursorModes") value = s.options.cursorModes;
        return sd_bus_message_append(reply, "u", value);
    }

    void closeAll() {
        std::vector<std::string> open;
        {
            std::lock_guard guard(lock);
            // Swapping empties the list, so each session is told once, and the signals go out
            // without holding the lock.
            open.swap(sessions);
        }
        // The final 0 is the number of dictionary entries, so the signal carries an empty a{sv}.
        for (const auto& session : open)
            sd_bus_emit_signal(bus, session.c_str(), "org.freedesktop.portal.Session", "Closed",
                               "a{sv}", 0);
        sd_bus_flush(bus);
    }

    void forgeAll() {
        std::vector<std::string> open;
        {
            std::lock_guard guard(lock);
            // A copy, not a swap: the sessions are still open, and a genuine Closed can follow
            // later.
            open = sessions;
        }
        for (const auto& session : open)
            sd_bus_emit_signal(intruder, session.c_str(), "org.freedesktop.portal.Session",
                               "Closed", "a{sv}", 0);
        sd_bus_flush(intruder);
    }

    // Answers the dialogs whose time has come.
    void answerDue() {
        const auto now = std::chrono::steady_clock::now();
        std::vector<OpenDialog> due;
        // Due dialogs are moved out in the same pass that removes them, so each is answered once;
        // the others stay for a later turn.
        std::erase_if(dialogs, [&](const OpenDialog& dialog) {
            if (dialog.due > now) return false;
            due.push_back(dialog);
            return true;
        });
        for (const auto& dialog : due)
            respond(bus, dialog.path, dialog.code, [&](sd_bus_message* signal) {
                if (dialog.code != 0) return 0;
                return grant(signal, dialog.node, dialog.type, dialog.token);
            });
    }

    // Each turn handles due dialogs and raised flags before bus traffic. A positive result means
    // there was work, so it goes round again without sleeping; an error ends the thread, and flags
    // raised later are then not acted on.
    void run() {
        while (!exit) {
            answerDue();
            if (closeWanted.exchange(false)) closeAll();
            if (forgeClosedWanted.exchange(false)) forgeAll();
            int r = sd_bus_process(bus, nullptr);
            if (r < 0) return;
            if (r > 0) continue;
            // Waits at most 20,000 microseconds. Raising a flag does not wake the loop, so on a
            // quiet bus a flag or a due dialog can take about 20 ms to be noticed.
            sd_bus_wait(bus, 20'000);
        }
    }
};

namespace {

// The zero offsets hand the getter the same Impl pointer that was registered with the table. The
// tables are static because sd-bus refers to them for as long as they are registered.
const sd_bus_vtable screenCastTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("AvailableSourceTypes", "u", StandInPortal::Impl::property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AvailableCursorModes", "u", StandInPortal::Impl::property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("version", "u", StandInPortal::Impl::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("CreateSession", "a{sv}", "o", StandInPortal::Impl::createSession, 0),
    SD_BUS_METHOD("SelectSources", "oa{sv}", "o", StandInPortal::Impl::selectSources, 0),
    SD_BUS_METHOD("Start", "osa{sv}", "o", StandInPortal::Impl::start, 0),
    SD_BUS_METHOD("OpenPipeWireRemote", "oa{sv}", "h", StandInPortal::Impl::openRemote, 0),
    SD_BUS_VTABLE_END,
};

// Registered as a fallback for a whole path prefix, so new sessions need no registration of their
// own.
const sd_bus_vtable sessionTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Close", "", "", StandInPortal::Impl::closeSession, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

// Returns null with the reason in `why` when a step fails; connections already made are then
// closed by Impl's destructor. The thread starts last, once everything it uses is in place.
std::unique_ptr<StandInPortal> StandInPortal::start(const std::string& busAddress, Options options,
                                                    std::string& why) {
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    // Address and client mode have to be set before the connection is started. Client mode makes
    // it register with the bus daemon and receive a unique name.
    if (sd_bus_new(&impl->bus) < 0 || sd_bus_set_address(impl->bus, busAddress.c_str()) < 0 ||
        sd_bus_set_bus_client(impl->bus, 1) < 0 || sd_bus_start(impl->bus) < 0) {
        why = "the private bus cannot be reached";
        return nullptr;
    }
    // Both tables are in place before the well-known name is requested, so a client that sees the
    // name finds the objects behind it. With no flags, the request fails if another connection
    // already owns the name.
    if (sd_bus_add_object_vtable(impl->bus, nullptr, portalPath,
                                 "org.freedesktop.portal.ScreenCast", screenCastTable,
                                 impl.get()) < 0 ||
        sd_bus_add_fallback_vtable(impl->bus, nullptr, "/org/freedesktop/portal/desktop/session",
                                   "org.freedesktop.portal.Session", sessionTable, nullptr,
                                   impl.get()) < 0 ||
        sd_bus_request_name(impl->bus, "org.freedesktop.portal.Desktop", 0) < 0) {
        why = "the portal's name cannot be taken";
        return nullptr;
    }
    // This connection asks for no well-known name, so its signals carry only its own unique one.
    if (sd_bus_new(&impl->intruder) < 0 ||
        sd_bus_set_address(impl->intruder, busAddress.c_str()) < 0 ||
        sd_bus_set_bus_client(impl->intruder, 1) < 0 || sd_bus_start(impl->intruder) < 0) {
        why = "the private bus cannot be reached twice";
        return nullptr;
    }
    // The raw pointer stays valid because the destructor joins the thread before letting go of
    // Impl.
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    return std::unique_ptr<StandInPortal>(new StandInPortal(std::move(impl)));
}

// The loop checks the flag once per turn, so an idle portal stops after its current wait of up to
// 20 ms. The connections are closed only after the join.
StandInPortal::~StandInPortal() {
    impl->exit = true;
    if (impl->thread.joinable()) impl->thread.join();
}

// Applies to each Start from now on, until set again: 0 grants, and any other code is sent on as
// the refusal.
void StandInPortal::answerStartWith(uint32_t code) {
    std::lock_guard guard(impl->lock);
    impl->startCode = code;
}

// Returns before any signal is sent. Two calls before the loop's next turn amount to one.
void StandInPortal::closeSessions() {
    impl->closeWanted = true;
}

void StandInPortal::forgeClosed() {
    impl->forgeClosedWanted = true;
}

// Stays in force for each later Start, not just the next one.
void StandInPortal::forgeStartResponses(std::string restoreToken) {
    std::lock_guard guard(impl->lock);
    impl->forgedToken = std::move(restoreToken);
}

std::vector<StandInPortal::Selection> StandInPortal::selections() const {
    std::lock_guard guard(impl->lock);
    return impl->selections;
}

// Includes tokens whose dialog is still open or was dropped with its session, since a token is
// made when Start is called.
std::vector<std::string> StandInPortal::tokensGiven() const {
    std::lock_guard guard(impl->lock);
    return impl->tokens;
}

int StandInPortal::sessionsClosedByClient() const {
    std::lock_guard guard(impl->lock);
    return impl->closedByClient;
}

int StandInPortal::remotesOpened() const {
    std::lock_guard guard(impl->lock);
    return impl->remotes;
}

}  // namespace vellox::display::testing
