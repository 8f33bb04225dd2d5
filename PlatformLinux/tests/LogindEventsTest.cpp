#include "PlatformLinux/LogindEvents.h"

#include "Platform/ManualQueue.h"
#include "PlatformLinux/tests/FakeLogind.h"
#include "TestSupport/DbusDaemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

using namespace vellox::platform;
using Event = LogindEvents::Event;

namespace {

constexpr const char* sessionPath = "/org/freedesktop/login1/session/_37";

// A stand-in for logind that answers the session lookup and sends the signals a test asks for.
// Driven from the test's thread: every call processes what is waiting on its connection.
class SignallingLogind {
public:
    SignallingLogind(const std::string& address, const char* name, bool hasSession)
        : hasSession(hasSession) {
        sd_bus* raw = nullptr;
        if (sd_bus_new(&raw) < 0) return;
        bus = raw;
        ready = sd_bus_set_address(bus, address.c_str()) >= 0 &&
                sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
                sd_bus_add_fallback(bus, nullptr, "/org/freedesktop/login1",
                                    &SignallingLogind::handle, this) >= 0 &&
                sd_bus_request_name(bus, name, 0) >= 0;
        if (ready) worker = std::thread([this] { serve(); });
    }
    ~SignallingLogind() {
        stopping = true;
        if (worker.joinable()) worker.join();
        if (bus != nullptr) sd_bus_flush_close_unref(bus);
    }

    // Each signal goes to everyone, or to the connection of `to` alone; it returns once the bus
    // has passed it on (it handles a client's messages in order).
    void sleep(bool starting, const std::string& to = {}) {
        emit(to, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
             [&](sd_bus_message* m) { return sd_bus_message_append(m, "b", int(starting)); });
    }
    void sessionSignal(const char* member, const std::string& to = {}) {
        emit(to, sessionPath, "org.freedesktop.login1.Session", member,
             [](sd_bus_message*) { return 0; });
    }
    // PropertiesChanged with the given booleans (LockedHint, Active, or anything else).
    void properties(const char* interface, std::vector<std::pair<const char*, bool>> values,
                    const std::string& to = {}) {
        emit(to, sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
             [&](sd_bus_message* m) {
                 sd_bus_message_append(m, "s", interface);
                 sd_bus_message_open_container(m, 'a', "{sv}");
                 for (const auto& [name, value] : values)
                     sd_bus_message_append(m, "{sv}", name, "b", int(value));
                 sd_bus_message_close_container(m);
                 return sd_bus_message_append(m, "as", 0);
             });
    }
    // The connection that asked for its session last.
    std::string askedBy() {
        std::lock_guard lock(mutex);
        return asker;
    }

    bool ready = false;

private:
    template <class Fill>
    void emit(const std::string& to, const char* path, const char* interface, const char* member,
              Fill fill) {
        std::lock_guard lock(mutex);
        sd_bus_message* m = nullptr;
        sd_bus_message_new_signal(bus, &m, path, interface, member);
        if (!to.empty()) sd_bus_message_set_destination(m, to.c_str());
        fill(m);
        sd_bus_send(bus, m, nullptr);
        sd_bus_message_unref(m);
        sd_bus_flush(bus);
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetId", nullptr, nullptr, "");
    }
    void serve() {
        while (!stopping) {
            int r = 0;
            {
                std::lock_guard lock(mutex);
                r = sd_bus_process(bus, nullptr);
            }
            if (r < 0) break;
            if (r == 0) sd_bus_wait(bus, 10'000);
        }
    }
    static int handle(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = static_cast<SignallingLogind*>(userdata);
        if (const char* sender = sd_bus_message_get_sender(m)) self->asker = sender;
        if (sd_bus_message_is_method_call(m, "org.freedesktop.login1.Manager", "GetSessionByPID") &&
            self->hasSession)
            return sd_bus_reply_method_return(m, "o", sessionPath);
        return sd_bus_error_set(error, "org.freedesktop.login1.NoSessionForPID", "no session");
    }

    bool hasSession;
    sd_bus* bus = nullptr;
    std::mutex mutex;
    std::string asker;  // guarded by mutex, written while serving
    std::atomic<bool> stopping = false;
    std::thread worker;
};

class LogindEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        daemon = vellox::testsupport::DbusDaemon::start(why);
        if (!daemon) GTEST_SKIP() << "no D-Bus daemon: " << why;
    }

    std::unique_ptr<LogindEvents> watch() {
        return LogindEvents::start(
            queue, [this](Event e) { events.push_back(e); }, daemon->address());
    }
    // Runs the queue until the condition holds or five seconds passed.
    bool runUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) {
            queue.runReady();
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    // Runs the queue until `count` events arrived or five seconds passed.
    void awaitEvents(std::size_t count) {
        for (int i = 0; i < 500 && events.size() < count; ++i) {
            queue.runReady();
            if (events.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Anything more would show now.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.runReady();
    }

    std::unique_ptr<vellox::testsupport::DbusDaemon> daemon;
    ManualQueue queue;
    std::vector<Event> events;
};

TEST_F(LogindEventsTest, ReportsSleepLockAndSessionSwitchesOnceEach) {
    SignallingLogind logind(daemon->address(), "org.freedesktop.login1", true);
    ASSERT_TRUE(logind.ready);
    auto watcher = watch();
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(runUntil([&] { return watcher->watchesSession(); }));
    EXPECT_TRUE(events.empty());

    logind.sleep(true);
    logind.sleep(false);
    logind.sessionSignal("Lock");
    logind.properties("org.freedesktop.login1.Session", {{"LockedHint", true}});  // same lock
    logind.properties("org.freedesktop.login1.Session", {{"Active", false}, {"Name", true}});
    logind.properties("org.freedesktop.login1.Seat", {{"Active", true}});  // not the session
    logind.properties("org.freedesktop.login1.Session", {{"Active", true}});
    logind.properties("org.freedesktop.login1.Session", {{"LockedHint", false}});
    logind.sessionSignal("Unlock");  // already unlocked
    logind.sessionSignal("Lock");
    awaitEvents(7);
    EXPECT_EQ(events, (std::vector{Event::willSleep, Event::didWake, Event::locked, Event::inactive,
                                   Event::active, Event::unlocked, Event::locked}));

    watcher.reset();
    queue.runReady();
    logind.sleep(true);
    awaitEvents(8);
    EXPECT_EQ(events.size(), 7u);
}

TEST_F(LogindEventsTest, IgnoresSignalsFromOtherSendersAndWatchesSleepWithoutASession) {
    SignallingLogind logind(daemon->address(), "org.freedesktop.login1", false);
    SignallingLogind impostor(daemon->address(), "org.example.impostor", false);
    ASSERT_TRUE(logind.ready && impostor.ready);
    auto watcher = watch();
    ASSERT_TRUE(watcher);
    EXPECT_FALSE(watcher->watchesSession());
    impostor.sleep(true);
    logind.sessionSignal("Lock");  // no session watched
    logind.sleep(true);
    awaitEvents(1);
    EXPECT_EQ(events, std::vector{Event::willSleep});
}

// Another client may send the watch's connection alone signals shaped like logind's (the bus
// filters only those sent to everyone): none is reported, while logind's own are, from whichever
// connection owns logind's name now.
TEST_F(LogindEventsTest, ReportsLogindsSignalsAloneAndFollowsItToANewConnection) {
    auto logind =
        std::make_unique<SignallingLogind>(daemon->address(), "org.freedesktop.login1", true);
    SignallingLogind impostor(daemon->address(), "org.example.impostor", false);
    ASSERT_TRUE(logind->ready && impostor.ready);
    auto watcher = watch();
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(runUntil([&] { return watcher->watchesSession(); }));
    const std::string to = logind->askedBy();
    ASSERT_FALSE(to.empty());

    const auto forgeAll = [&] {
        impostor.sleep(true, to);
        impostor.sessionSignal("Lock", to);
        impostor.properties("org.freedesktop.login1.Session",
                            {{"LockedHint", true}, {"Active", false}}, to);
    };
    forgeAll();
    logind->sessionSignal("Unlock", to);  // logind's own, to this connection alone
    logind->sleep(true);
    awaitEvents(2);
    EXPECT_EQ(events, (std::vector{Event::unlocked, Event::willSleep}));

    // logind restarts: its new connection is followed, and the forgeries still count for nothing.
    logind.reset();
    SignallingLogind restarted(daemon->address(), "org.freedesktop.login1", true);
    ASSERT_TRUE(restarted.ready);
    forgeAll();
    restarted.sleep(false);
    awaitEvents(3);
    EXPECT_EQ(events, (std::vector{Event::unlocked, Event::willSleep, Event::didWake}));
}

// Asking logind for the session holds up nothing: start returns while logind keeps the question
// unanswered, and the session's lock is reported once logind has answered.
TEST_F(LogindEventsTest, FindsTheSessionWithoutWaitingForLogind) {
    vellox::platform::testing::FakeLogind logind(daemon->address());
    ASSERT_TRUE(logind.ready);
    auto held = [&] {
        std::lock_guard lock(logind.mutex);
        return logind.held.size();
    };
    {
        std::lock_guard lock(logind.mutex);
        logind.holding = true;
    }
    auto watcher = watch();
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(runUntil([&] { return held() >= 1; })) << "the session was never asked for";
    EXPECT_FALSE(watcher->watchesSession());

    {
        std::lock_guard lock(logind.mutex);
        logind.holding = false;
    }
    logind.answerHeld();
    ASSERT_TRUE(runUntil([&] { return watcher->watchesSession(); }))
        << "logind's answer came after the question was given up";
    logind.change({{"LockedHint", true}});
    awaitEvents(1);
    EXPECT_EQ(events, std::vector{Event::locked});
}

TEST(LogindEventsNoBus, StartsNothingWithoutABus) {
    ManualQueue queue;
    EXPECT_EQ(LogindEvents::start(
                  queue, [](Event) {}, "unix:path=/nonexistent/vellox-bus"),
              nullptr);
}

}  // namespace
