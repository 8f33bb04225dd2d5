#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

extern char** environ;

namespace vellox::platform::testing {

// A private message bus for one test, started here and stopped by the destructor.
class PrivateBus {
public:
    PrivateBus() {
        int out[2];
        if (pipe(out) != 0) {
            failure = "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char program[] = "dbus-daemon";
        char session[] = "--session";
        char noFork[] = "--nofork";
        char printAddress[] = "--print-address=1";
        char* argv[] = {program, session, noFork, printAddress, nullptr};
        int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            pid = -1;
            failure = "dbus-daemon could not be run: " + std::string(strerror(spawned));
            return;
        }
        // The daemon prints its address once it listens.
        FILE* stream = fdopen(out[0], "r");
        char line[512] = {};
        if (stream == nullptr || fgets(line, sizeof line, stream) == nullptr) {
            failure = "dbus-daemon printed no address";
        } else {
            address = line;
            while (!address.empty() && (address.back() == '\n' || address.back() == '\r'))
                address.pop_back();
        }
        if (stream != nullptr)
            fclose(stream);
        else
            close(out[0]);
    }

    ~PrivateBus() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    std::string address;
    std::string failure;

private:
    pid_t pid = -1;
};

using Value = std::variant<bool, std::string>;

// A stand-in for logind on the private bus: a manager, one user and one session whose properties
// the test sets, served from a thread of its own.
class FakeLogind {
public:
    static constexpr const char* sessionPath = "/org/freedesktop/login1/session/_32";
    static constexpr const char* userPath = "/org/freedesktop/login1/user/_1000";

    explicit FakeLogind(const std::string& address) {
        sd_bus* raw = nullptr;
        if (sd_bus_new(&raw) < 0) return;
        bus = raw;
        if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0 ||
            sd_bus_add_fallback(bus, nullptr, "/org/freedesktop/login1", &FakeLogind::handle,
                                this) < 0 ||
            sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) {
            return;
        }
        ready = true;
        worker = std::thread([this] { serve(); });
    }

    ~FakeLogind() {
        stopping = true;
        if (worker.joinable()) worker.join();
        for (sd_bus_message* call : held)
            sd_bus_message_unref(call);
        for (const auto& inhibitor : inhibitors)
            close(inhibitor.watch);
        if (bus != nullptr) sd_bus_flush_close_unref(bus);
    }

    bool ready = false;

    // Sets the session's properties and announces them with PropertiesChanged, as logind does
    // when its session changes.
    void change(const std::map<std::string, Value>& changed) {
        {
            std::lock_guard lock(mutex);
            for (const auto& [name, value] : changed)
                properties[name] = value;
        }
        std::lock_guard busLock(busMutex);
        signalChange(bus, nullptr, changed);
    }

    // What another client of the bus can do: send the connection of `to` alone a change shaped
    // like logind's, from a connection of its own. Returns once the bus has passed it on.
    static void forgeChange(const std::string& address, const std::string& to,
                            const std::map<std::string, Value>& changed) {
        sd_bus* forger = nullptr;
        if (sd_bus_new(&forger) < 0) return;
        if (sd_bus_set_address(forger, address.c_str()) >= 0 &&
            sd_bus_set_bus_client(forger, 1) >= 0 && sd_bus_start(forger) >= 0) {
            signalChange(forger, to.c_str(), changed);
            // The bus handles a client's messages in order: once it answered, the change is on
            // its way to `to`, ahead of anything sent after.
            sd_bus_call_method(forger, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetId", nullptr, nullptr, "");
        }
        sd_bus_flush_close_unref(forger);
    }

    // Answers every call that holding kept, as it would have answered it then (a caller that
    // gave up meanwhile throws the answer away). Any thread.
    void answerHeld() {
        std::lock_guard busLock(busMutex);
        std::lock_guard lock(mutex);
        for (sd_bus_message* call : held) {
            sd_bus_error error{};
            const int r = respond(this, call, &error);
            if (sd_bus_error_is_set(&error))
                sd_bus_reply_method_error(call, &error);
            else if (r < 0)
                sd_bus_reply_method_errno(call, r, nullptr);
            sd_bus_error_free(&error);
            sd_bus_message_unref(call);
        }
        held.clear();
        sd_bus_flush(bus);
    }

    // Guarded by mutex, read by the serving thread.
    std::mutex mutex;
    bool answering = true;  // false: every call is left without an answer
    // true: every call is kept unanswered until answerHeld(), and onHeld runs (on the serving
    // thread, with both locks held) as each is kept.
    bool holding = false;
    std::function<void()> onHeld;
    std::vector<sd_bus_message*> held;
    std::size_t calls = 0;                    // calls that reached it
    bool inSession = true;                    // GetSessionByPID finds the caller
    std::string display = sessionPath;        // the user's display session, "/" for none
    std::map<std::string, Value> properties;  // the session's properties
    bool sessionGone = false;                 // the session object does not answer
    std::optional<uint32_t> askedPid;
    std::set<std::string> askedBy;  // the bus names of the connections that asked for a session
    // Inhibit: refused when set; otherwise the arguments of each lock taken, and the end of the
    // pipe whose other end went to the caller (it reads end of file once the caller let go).
    bool refuseInhibit = false;
    struct Inhibitor {
        std::string what, who, why, mode;
        int watch = -1;
    };
    std::vector<Inhibitor> inhibitors;

private:
    void serve() {
        while (!stopping) {
            int r = 0;
            {
                std::lock_guard busLock(busMutex);
                r = sd_bus_process(bus, nullptr);
            }
            if (r < 0) break;
            if (r > 0) continue;
            sd_bus_wait(bus, 20'000);
        }
    }

    static void signalChange(sd_bus* from, const char* to,
                             const std::map<std::string, Value>& changed) {
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_signal(from, &m, sessionPath, "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged") < 0)
            return;
        if (to != nullptr) sd_bus_message_set_destination(m, to);
        sd_bus_message_append(m, "s", "org.freedesktop.login1.Session");
        appendProperties(m, changed);
        sd_bus_message_append(m, "as", 0);
        sd_bus_send(from, m, nullptr);
        sd_bus_message_unref(m);
        sd_bus_flush(from);
    }

    static void appendProperties(sd_bus_message* m, const std::map<std::string, Value>& values) {
        sd_bus_message_open_container(m, 'a', "{sv}");
        for (const auto& [name, value] : values) {
            sd_bus_message_open_container(m, 'e', "sv");
            sd_bus_message_append(m, "s", name.c_str());
            if (auto* flag = std::get_if<bool>(&value)) {
                sd_bus_message_append(m, "v", "b", static_cast<int>(*flag));
            } else {
                sd_bus_message_append(m, "v", "s", std::get<std::string>(value).c_str());
            }
            sd_bus_message_close_container(m);
        }
        sd_bus_message_close_container(m);
    }

    static int handle(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = static_cast<FakeLogind*>(userdata);
        std::lock_guard lock(self->mutex);
        ++self->calls;
        if (!self->answering) return 1;  // taken, never answered: the caller's time-out ends it
        if (self->holding) {
            self->held.push_back(sd_bus_message_ref(m));
            if (self->onHeld) self->onHeld();
            return 1;
        }
        return respond(self, m, error);
    }

    // The answer to one call, sent now; an error is set in `error` instead. Called with mutex held.
    static int respond(FakeLogind* self, sd_bus_message* m, sd_bus_error* error) {
        const std::string path = sd_bus_message_get_path(m);
        if (sd_bus_message_is_method_call(m, "org.freedesktop.login1.Manager", "GetSessionByPID")) {
            uint32_t pid = 0;
            sd_bus_message_read(m, "u", &pid);
            self->askedPid = pid;
            if (const char* sender = sd_bus_message_get_sender(m)) self->askedBy.insert(sender);
            if (!self->inSession) {
                return sd_bus_error_set(error, "org.freedesktop.login1.NoSessionForPID",
                                        "not in a session");
            }
            return sd_bus_reply_method_return(m, "o", sessionPath);
        }
        if (sd_bus_message_is_method_call(m, "org.freedesktop.login1.Manager", "Inhibit")) {
            const char* args[4] = {};
            sd_bus_message_read(m, "ssss", &args[0], &args[1], &args[2], &args[3]);
            if (self->refuseInhibit) {
                return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "no");
            }
            int fds[2];
            if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -errno;
            self->inhibitors.push_back({args[0], args[1], args[2], args[3], fds[0]});
            const int r = sd_bus_reply_method_return(m, "h", fds[1]);
            close(fds[1]);  // the reply carries its own copy
            return r;
        }
        if (sd_bus_message_is_method_call(m, "org.freedesktop.login1.Manager", "GetUser")) {
            return sd_bus_reply_method_return(m, "o", userPath);
        }
        if (path == userPath &&
            sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
            const char* id = self->display == "/" ? "" : "32";
            return sd_bus_reply_method_return(m, "v", "(so)", id, self->display.c_str());
        }
        if (path == sessionPath && !self->sessionGone &&
            sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "GetAll")) {
            sd_bus_message* reply = nullptr;
            sd_bus_message_new_method_return(m, &reply);
            appendProperties(reply, self->properties);
            int r = sd_bus_send(nullptr, reply, nullptr);
            sd_bus_message_unref(reply);
            return r;
        }
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownObject", path.c_str());
    }

    sd_bus* bus = nullptr;
    std::mutex busMutex;  // the connection is used by the serving thread and by change()
    std::atomic<bool> stopping = false;
    std::thread worker;
};

}  // namespace vellox::platform::testing
