#include "PlatformLinux/RealtimeKitThreadPriority.h"
#include "PlatformLinux/tests/FakeLogind.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <thread>

using namespace vellox::platform;
using namespace vellox::platform::testing;

namespace {

constexpr const char* kitInterface = "org.freedesktop.RealtimeKit1";

// A stand-in for RealtimeKit on the private bus, served from a thread of its own: its limits are
// the test's, it grants or refuses what the test says and remembers every request, with the
// RLIMIT_RTTIME hard limit the asking process had at that moment.
class FakeRealtimeKit {
public:
    explicit FakeRealtimeKit(const std::string& address) {
        sd_bus* raw = nullptr;
        if (sd_bus_new(&raw) < 0) return;
        bus = raw;
        if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0 ||
            sd_bus_add_fallback(bus, nullptr, "/org/freedesktop/RealtimeKit1",
                                &FakeRealtimeKit::handle, this) < 0 ||
            sd_bus_request_name(bus, "org.freedesktop.RealtimeKit1", 0) < 0) {
            return;
        }
        ready = true;
        worker = std::thread([this] { serve(); });
    }

    ~FakeRealtimeKit() {
        stopping = true;
        if (worker.joinable()) worker.join();
        if (bus != nullptr) sd_bus_flush_close_unref(bus);
    }

    struct Request {
        std::string member;
        uint64_t thread = 0;
        int64_t level = 0;
        rlim_t rtTimeMax = 0;
    };

    bool ready = false;
    std::mutex mutex;
    int32_t maxRealtimePriority = 20;
    int32_t minNiceLevel = -15;
    int64_t rtTimeMicrosMax = 200'000;
    bool refuseRealtime = false;
    bool refuseNice = false;
    std::vector<Request> requests;

private:
    void serve() {
        while (!stopping) {
            int r = sd_bus_process(bus, nullptr);
            if (r < 0) break;
            if (r > 0) continue;
            sd_bus_wait(bus, 20'000);
        }
    }

    static int handle(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = static_cast<FakeRealtimeKit*>(userdata);
        std::lock_guard lock(self->mutex);
        if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
            const char* interface = nullptr;
            const char* name = nullptr;
            sd_bus_message_read(m, "ss", &interface, &name);
            const std::string property = name != nullptr ? name : "";
            if (property == "MaxRealtimePriority")
                return sd_bus_reply_method_return(m, "v", "i", self->maxRealtimePriority);
            if (property == "MinNiceLevel")
                return sd_bus_reply_method_return(m, "v", "i", self->minNiceLevel);
            if (property == "RTTimeUSecMax")
                return sd_bus_reply_method_return(m, "v", "x", self->rtTimeMicrosMax);
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownProperty", name);
        }
        Request request;
        rlimit limit{};
        getrlimit(RLIMIT_RTTIME, &limit);
        request.rtTimeMax = limit.rlim_max;
        if (sd_bus_message_is_method_call(m, kitInterface, "MakeThreadRealtime")) {
            uint32_t priority = 0;
            sd_bus_message_read(m, "tu", &request.thread, &priority);
            request.member = "MakeThreadRealtime";
            request.level = priority;
            self->requests.push_back(request);
            if (self->refuseRealtime)
                return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied",
                                        "Operation not permitted");
            return sd_bus_reply_method_return(m, "");
        }
        if (sd_bus_message_is_method_call(m, kitInterface, "MakeThreadHighPriority")) {
            int32_t nice = 0;
            sd_bus_message_read(m, "ti", &request.thread, &nice);
            request.member = "MakeThreadHighPriority";
            request.level = nice;
            self->requests.push_back(request);
            if (self->refuseNice)
                return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied",
                                        "Operation not permitted");
            return sd_bus_reply_method_return(m, "");
        }
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownMethod", "unknown");
    }

    sd_bus* bus = nullptr;
    std::thread worker;
    std::atomic<bool> stopping{false};
};

// What the asking thread got, with its kernel thread id; asked from a thread of its own so that
// the id differs from the test's.
struct Asked {
    ThreadPriorityGrant grant;
    uint64_t thread = 0;
};

Asked askFromThread(ThreadPriority& priority, ThreadRole role) {
    Asked asked;
    std::thread([&] {
        asked.thread = static_cast<uint64_t>(gettid());
        asked.grant = priority.raiseCurrentThread(role);
    }).join();
    return asked;
}

struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    RealtimeKitThreadPriority::Log log() {
        return [this](const std::string& line) {
            std::lock_guard guard(mutex);
            lines.push_back(line);
        };
    }
};

// The test process may well be root: the fallback to sched_setscheduler is the test's, never the
// real one, so no test thread becomes real-time.
RealtimeKitThreadPriority::SetScheduler scheduler(int answer, std::vector<int>* asked,
                                                  std::vector<uint64_t>* threads = nullptr) {
    return [answer, asked, threads](uint64_t thread, int priority) {
        asked->push_back(priority);
        if (threads != nullptr) threads->push_back(thread);
        return answer;
    };
}

}  // namespace

TEST(RealtimeKitThreadPriority, AsksTheServiceForTheCallingThreadAfterLimitingRunTime) {
    PrivateBus bus;
    if (!bus.failure.empty()) GTEST_SKIP() << "no D-Bus daemon could be started: " << bus.failure;
    FakeRealtimeKit kit(bus.address);
    ASSERT_TRUE(kit.ready);

    struct Case {
        ThreadRole role;
        int32_t maxRealtimePriority;
        int64_t expected;
    };
    const Case cases[] = {
        {ThreadRole::penRoad, 20, 10},
        {ThreadRole::displayEncode, 20, 5},
        {ThreadRole::displayCapture, 20, 5},
        {ThreadRole::penRoad, 3, 3},  // never above what the service offers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(threadRoleName(c.role)) + " with at most " +
                     std::to_string(c.maxRealtimePriority));
        {
            std::lock_guard lock(kit.mutex);
            kit.maxRealtimePriority = c.maxRealtimePriority;
            kit.requests.clear();
        }
        std::vector<int> schedulerAsked;
        RealtimeKitThreadPriority priority({}, {bus.address, scheduler(0, &schedulerAsked)});
        const Asked asked = askFromThread(priority, c.role);

        EXPECT_EQ(asked.grant.kind, ThreadPriorityGrant::Kind::realtime);
        EXPECT_EQ(asked.grant.level, c.expected);
        EXPECT_NE(asked.grant.how.find("RealtimeKit"), std::string::npos) << asked.grant.how;
        EXPECT_TRUE(schedulerAsked.empty());
        std::lock_guard lock(kit.mutex);
        ASSERT_EQ(kit.requests.size(), 1u);
        EXPECT_EQ(kit.requests[0].member, "MakeThreadRealtime");
        EXPECT_EQ(kit.requests[0].thread, asked.thread);
        EXPECT_EQ(kit.requests[0].level, c.expected);
        EXPECT_LE(kit.requests[0].rtTimeMax, static_cast<rlim_t>(kit.rtTimeMicrosMax));
        EXPECT_NE(kit.requests[0].rtTimeMax, RLIM_INFINITY);
    }
}

TEST(RealtimeKitThreadPriority, ARefusalFallsBackToTheSchedulerThenToANiceLevel) {
    PrivateBus bus;
    if (!bus.failure.empty()) GTEST_SKIP() << "no D-Bus daemon could be started: " << bus.failure;
    FakeRealtimeKit kit(bus.address);
    ASSERT_TRUE(kit.ready);
    {
        std::lock_guard lock(kit.mutex);
        kit.refuseRealtime = true;
        kit.minNiceLevel = -8;  // the pen's -11 is beyond it
    }

    // The process may set real-time itself: the scheduler grants it and no nice level is asked.
    std::vector<int> schedulerAsked;
    RealtimeKitThreadPriority allowed({}, {bus.address, scheduler(0, &schedulerAsked)});
    const Asked fifo = askFromThread(allowed, ThreadRole::penRoad);
    EXPECT_EQ(fifo.grant.kind, ThreadPriorityGrant::Kind::realtime);
    EXPECT_EQ(fifo.grant.level, 10);
    EXPECT_NE(fifo.grant.how.find("sched_setscheduler"), std::string::npos) << fifo.grant.how;
    EXPECT_EQ(schedulerAsked, std::vector<int>{10});

    // It may not: the service's nice level, within its minimum.
    {
        std::lock_guard lock(kit.mutex);
        kit.requests.clear();
    }
    schedulerAsked.clear();
    RealtimeKitThreadPriority refused({}, {bus.address, scheduler(EPERM, &schedulerAsked)});
    const Asked nice = askFromThread(refused, ThreadRole::penRoad);
    EXPECT_EQ(nice.grant.kind, ThreadPriorityGrant::Kind::raisedNice);
    EXPECT_EQ(nice.grant.level, -8);
    {
        std::lock_guard lock(kit.mutex);
        ASSERT_EQ(kit.requests.size(), 2u);
        EXPECT_EQ(kit.requests[1].member, "MakeThreadHighPriority");
        EXPECT_EQ(kit.requests[1].thread, nice.thread);
        EXPECT_EQ(kit.requests[1].level, -8);
    }

    // Everything refused: the thread runs on as it was, and the reason names each refusal.
    {
        std::lock_guard lock(kit.mutex);
        kit.refuseNice = true;
    }
    const Asked none = askFromThread(refused, ThreadRole::displayEncode);
    EXPECT_EQ(none.grant.kind, ThreadPriorityGrant::Kind::unchanged);
    EXPECT_NE(none.grant.how.find("RealtimeKit: refused by its policy; "), std::string::npos)
        << none.grant.how;
    EXPECT_NE(none.grant.how.find("nice level"), std::string::npos) << none.grant.how;
}

TEST(RealtimeKitThreadPriority, WithoutTheServiceOnlyTheSchedulerIsTriedAndEachRoleIsLoggedOnce) {
    PrivateBus bus;
    if (!bus.failure.empty()) GTEST_SKIP() << "no D-Bus daemon could be started: " << bus.failure;

    Lines lines;
    std::vector<int> schedulerAsked;
    RealtimeKitThreadPriority refused(lines.log(),
                                      {bus.address, scheduler(EPERM, &schedulerAsked)});
    const Asked first = askFromThread(refused, ThreadRole::penRoad);
    EXPECT_EQ(first.grant.kind, ThreadPriorityGrant::Kind::unchanged);
    EXPECT_NE(first.grant.how.find("sched_setscheduler: Operation not permitted"),
              std::string::npos)
        << first.grant.how;
    askFromThread(refused, ThreadRole::penRoad);
    askFromThread(refused, ThreadRole::displayCapture);
    EXPECT_EQ(schedulerAsked, (std::vector<int>{10, 10, 5}));
    ASSERT_EQ(lines.lines.size(), 2u);
    // The bus's answer for a missing service is said in words.
    EXPECT_EQ(lines.lines[0].rfind(
                  "thread priority: pen road: normal priority (RealtimeKit: not running; ", 0),
              0u)
        << lines.lines[0];
    EXPECT_EQ(lines.lines[1].rfind("thread priority: display capture: ", 0), 0u) << lines.lines[1];

    // An unreachable bus is the same as a missing service.
    RealtimeKitThreadPriority noBus({},
                                    {"unix:path=/nonexistent/bus", scheduler(0, &schedulerAsked)});
    const Asked fifo = askFromThread(noBus, ThreadRole::penRoad);
    EXPECT_EQ(fifo.grant.kind, ThreadPriorityGrant::Kind::realtime);
    EXPECT_NE(fifo.grant.how.find("sched_setscheduler"), std::string::npos);
}

// Threads a library starts never ask for themselves: their owner names them by kernel id, and the
// service, or the scheduler after it, is asked for exactly that thread, not for the caller.
TEST(RealtimeKitThreadPriority, RaisesAnotherThreadByItsId) {
    PrivateBus bus;
    if (!bus.failure.empty()) GTEST_SKIP() << "no D-Bus daemon could be started: " << bus.failure;
    FakeRealtimeKit kit(bus.address);
    ASSERT_TRUE(kit.ready);
    constexpr uint64_t worker = 4242;

    std::vector<int> schedulerAsked;
    std::vector<uint64_t> schedulerThreads;
    RealtimeKitThreadPriority priority(
        {}, {bus.address, scheduler(0, &schedulerAsked, &schedulerThreads)});
    const ThreadPriorityGrant granted = priority.raiseThread(ThreadRole::displayEncode, worker);
    EXPECT_EQ(granted.kind, ThreadPriorityGrant::Kind::realtime);
    {
        std::lock_guard lock(kit.mutex);
        ASSERT_EQ(kit.requests.size(), 1u);
        EXPECT_EQ(kit.requests[0].member, "MakeThreadRealtime");
        EXPECT_EQ(kit.requests[0].thread, worker);
        EXPECT_EQ(kit.requests[0].level, 5);
        kit.refuseRealtime = true;
        kit.requests.clear();
    }
    EXPECT_TRUE(schedulerThreads.empty());

    // Refused by the service: the scheduler is asked for the same thread, then the nice level.
    RealtimeKitThreadPriority refused(
        {}, {bus.address, scheduler(EPERM, &schedulerAsked, &schedulerThreads)});
    const ThreadPriorityGrant nice = refused.raiseThread(ThreadRole::displayEncode, worker);
    EXPECT_EQ(nice.kind, ThreadPriorityGrant::Kind::raisedNice);
    EXPECT_EQ(schedulerThreads, std::vector<uint64_t>{worker});
    std::lock_guard lock(kit.mutex);
    ASSERT_EQ(kit.requests.size(), 2u);
    EXPECT_EQ(kit.requests[1].member, "MakeThreadHighPriority");
    EXPECT_EQ(kit.requests[1].thread, worker);
}

// Setting real-time itself, the thread works under a run-time limit all the same: RealtimeKit's
// maximum when the service answers, 200 ms when it cannot be asked, so a thread that never blocks
// cannot hold its core for ever. The soft limit is lowered, the hard one kept; a child of the
// program gets the limit back.
TEST(RealtimeKitThreadPriority, TheSchedulerIsAskedOnlyUnderALoweredRunTimeLimit) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &before), 0);
    rlimit whenAsked{};
    RealtimeKitThreadPriority noBus({}, {"unix:path=/nonexistent/bus", [&](uint64_t, int) {
                                             getrlimit(RLIMIT_RTTIME, &whenAsked);
                                             return 0;
                                         }});
    EXPECT_EQ(askFromThread(noBus, ThreadRole::penRoad).grant.kind,
              ThreadPriorityGrant::Kind::realtime);
    EXPECT_NE(whenAsked.rlim_cur, RLIM_INFINITY);
    EXPECT_LE(whenAsked.rlim_cur, rlim_t{200'000});
    EXPECT_EQ(whenAsked.rlim_max, before.rlim_max);

    restoreRunTimeLimit();
    rlimit restored{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &restored), 0);
    EXPECT_EQ(restored.rlim_cur, before.rlim_cur);
    EXPECT_EQ(restored.rlim_max, before.rlim_max);
}
