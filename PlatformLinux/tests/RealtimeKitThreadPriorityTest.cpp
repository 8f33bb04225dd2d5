#include "PlatformLinux/RealtimeKitThreadPriority.h"
#include "PlatformLinux/tests/FakeLogind.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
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
        rlim_t rtTimeCur = 0;
    };

    bool ready = false;
    std::mutex mutex;
    int32_t maxRealtimePriority = 20;
    int32_t minNiceLevel = -15;
    int64_t rtTimeMicrosMax = 200'000;
    bool refuseRealtime = false;
    bool refuseNice = false;
    // Makes the thread real-time for real, as the service would.
    bool apply = false;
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
        request.rtTimeCur = limit.rlim_cur;
        if (sd_bus_message_is_method_call(m, kitInterface, "MakeThreadRealtime")) {
            uint32_t priority = 0;
            sd_bus_message_read(m, "tu", &request.thread, &priority);
            request.member = "MakeThreadRealtime";
            request.level = priority;
            self->requests.push_back(request);
            if (self->refuseRealtime)
                return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied",
                                        "Operation not permitted");
            if (self->apply) {
                sched_param parameter{};
                parameter.sched_priority = static_cast<int>(priority);
                if (sched_setscheduler(static_cast<pid_t>(request.thread),
                                       SCHED_RR | SCHED_RESET_ON_FORK, &parameter) != 0)
                    return sd_bus_error_set_errno(error, errno);
            }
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

Asked askFromThread(ThreadPriority& priority, ThreadRole role, const char* name = "asker") {
    Asked asked;
    std::thread([&] {
        pthread_setname_np(pthread_self(), name);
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

// The test process may well be root: the fallbacks to sched_setscheduler and setpriority are the
// test's, never the real ones, so no test thread becomes real-time or changes its nice level.
RealtimeKitThreadPriority::SetScheduler scheduler(int answer, std::vector<int>* asked,
                                                  std::vector<uint64_t>* threads = nullptr) {
    return [answer, asked, threads](uint64_t thread, int priority) {
        asked->push_back(priority);
        if (threads != nullptr) threads->push_back(thread);
        return answer;
    };
}

RealtimeKitThreadPriority::SetNice niceSetter(int answer, std::vector<int>* asked = nullptr) {
    return [answer, asked](uint64_t, int nice) {
        if (asked != nullptr) asked->push_back(nice);
        return answer;
    };
}

// The calling thread's policy is SCHED_FIFO or SCHED_RR.
bool realtimeNow() {
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

// Whether this process may make a thread real-time itself (root, CAP_SYS_NICE, an RLIMIT_RTPRIO).
bool mayBeRealtime() {
    bool may = false;
    std::thread([&] {
        sched_param parameter{};
        parameter.sched_priority = 1;
        may = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameter) == 0;
        const sched_param normal{};
        sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal);
    }).join();
    return may;
}

}  // namespace

// The pen's road asks the service for real-time once the process's run-time limit is within the
// service's maximum; the soft limit lies below the hard one, so that a thread that runs too long
// meets SIGXCPU, which it answers, before SIGKILL, which nothing answers.
TEST(RealtimeKitThreadPriority, AsksTheServiceForTheCallingThreadAfterLimitingRunTime) {
    PrivateBus bus;
    if (!bus.failure.empty()) GTEST_SKIP() << "no D-Bus daemon could be started: " << bus.failure;
    FakeRealtimeKit kit(bus.address);
    ASSERT_TRUE(kit.ready);

    struct Case {
        int32_t maxRealtimePriority;
        int64_t expected;
    };
    const Case cases[] = {
        {20, 10}, {3, 3},  // never above what the service offers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("at most " + std::to_string(c.maxRealtimePriority));
        {
            std::lock_guard lock(kit.mutex);
            kit.maxRealtimePriority = c.maxRealtimePriority;
            kit.requests.clear();
        }
        std::vector<int> schedulerAsked;
        RealtimeKitThreadPriority priority(
            {}, {bus.address, scheduler(0, &schedulerAsked), niceSetter(EPERM)});
        const Asked asked = askFromThread(priority, ThreadRole::penRoad);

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
        EXPECT_LT(kit.requests[0].rtTimeCur, kit.requests[0].rtTimeMax);
    }
}

// A picture's conversion and encoding grow with the screen and run past any real-time limit on a
// large one: Display mode's threads ask for a raised nice level only, the service's within its
// minimum, or set where the process may; never real-time.
TEST(RealtimeKitThreadPriority, DisplayThreadsGetANiceLevelAndNeverRealtime) {
    PrivateBus bus;
    if (!bus.failure.empty()) GTEST_SKIP() << "no D-Bus daemon could be started: " << bus.failure;
    FakeRealtimeKit kit(bus.address);
    ASSERT_TRUE(kit.ready);

    for (const ThreadRole role : {ThreadRole::displayCapture, ThreadRole::displayEncode}) {
        SCOPED_TRACE(std::string(threadRoleName(role)));
        for (const int32_t minimum : {-15, -4}) {
            {
                std::lock_guard lock(kit.mutex);
                kit.minNiceLevel = minimum;
                kit.requests.clear();
            }
            std::vector<int> schedulerAsked;
            std::vector<int> niceAsked;
            RealtimeKitThreadPriority priority(
                {}, {bus.address, scheduler(0, &schedulerAsked), niceSetter(0, &niceAsked)});
            const Asked asked = askFromThread(priority, role);
            EXPECT_EQ(asked.grant.kind, ThreadPriorityGrant::Kind::raisedNice);
            EXPECT_EQ(asked.grant.level, std::max(-6, minimum));
            EXPECT_TRUE(schedulerAsked.empty());
            EXPECT_TRUE(niceAsked.empty());
            std::lock_guard lock(kit.mutex);
            ASSERT_EQ(kit.requests.size(), 1u);
            EXPECT_EQ(kit.requests[0].member, "MakeThreadHighPriority");
            EXPECT_EQ(kit.requests[0].thread, asked.thread);
        }

        // Without the service: setpriority where the process may, else nothing.
        std::vector<int> schedulerAsked;
        std::vector<int> niceAsked;
        RealtimeKitThreadPriority allowed({}, {"unix:path=/nonexistent/bus",
                                               scheduler(0, &schedulerAsked),
                                               niceSetter(0, &niceAsked)});
        const Asked set = askFromThread(allowed, role);
        EXPECT_EQ(set.grant.kind, ThreadPriorityGrant::Kind::raisedNice);
        EXPECT_EQ(set.grant.level, -6);
        EXPECT_EQ(set.grant.how, "set with setpriority; RealtimeKit: no system bus");
        RealtimeKitThreadPriority refused({}, {"unix:path=/nonexistent/bus",
                                               scheduler(0, &schedulerAsked),
                                               niceSetter(EACCES, &niceAsked)});
        const Asked none = askFromThread(refused, role);
        EXPECT_EQ(none.grant.kind, ThreadPriorityGrant::Kind::unchanged);
        EXPECT_EQ(none.grant.how, "RealtimeKit: no system bus; setpriority: Permission denied");
        EXPECT_EQ(niceAsked, (std::vector<int>{-6, -6}));
        EXPECT_TRUE(schedulerAsked.empty());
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
    RealtimeKitThreadPriority allowed(
        {}, {bus.address, scheduler(0, &schedulerAsked), niceSetter(EPERM)});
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
    RealtimeKitThreadPriority refused(
        {}, {bus.address, scheduler(EPERM, &schedulerAsked), niceSetter(EPERM)});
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
    const Asked none = askFromThread(refused, ThreadRole::penRoad);
    EXPECT_EQ(none.grant.kind, ThreadPriorityGrant::Kind::unchanged);
    EXPECT_NE(none.grant.how.find("RealtimeKit: refused by its policy; "), std::string::npos)
        << none.grant.how;
    EXPECT_NE(none.grant.how.find("nice level"), std::string::npos) << none.grant.how;
    EXPECT_NE(none.grant.how.find("setpriority: Operation not permitted"), std::string::npos)
        << none.grant.how;
}

TEST(RealtimeKitThreadPriority, WithoutTheServiceOnlyTheSchedulerIsTriedAndEachRoleIsLoggedOnce) {
    PrivateBus bus;
    if (!bus.failure.empty()) GTEST_SKIP() << "no D-Bus daemon could be started: " << bus.failure;

    Lines lines;
    std::vector<int> schedulerAsked;
    RealtimeKitThreadPriority refused(
        lines.log(), {bus.address, scheduler(EPERM, &schedulerAsked), niceSetter(EPERM)});
    const Asked first = askFromThread(refused, ThreadRole::penRoad);
    EXPECT_EQ(first.grant.kind, ThreadPriorityGrant::Kind::unchanged);
    EXPECT_NE(first.grant.how.find("sched_setscheduler: Operation not permitted"),
              std::string::npos)
        << first.grant.how;
    askFromThread(refused, ThreadRole::penRoad);
    askFromThread(refused, ThreadRole::displayCapture);
    // Another thread of the pen's road says what it got under its own name.
    askFromThread(refused, ThreadRole::penRoad, "vellox.posting");
    EXPECT_EQ(schedulerAsked, (std::vector<int>{10, 10, 10}));
    ASSERT_EQ(lines.lines.size(), 3u);
    // The bus's answer for a missing service is said in words.
    EXPECT_EQ(
        lines.lines[0].rfind(
            "thread priority: pen road (asker): normal priority (RealtimeKit: not running; ", 0),
        0u)
        << lines.lines[0];
    EXPECT_EQ(lines.lines[1].rfind("thread priority: display capture (asker): ", 0), 0u)
        << lines.lines[1];
    EXPECT_EQ(
        lines.lines[2].rfind("thread priority: pen road (vellox.posting): normal priority", 0), 0u)
        << lines.lines[2];

    // An unreachable bus is the same as a missing service.
    RealtimeKitThreadPriority noBus(
        {}, {"unix:path=/nonexistent/bus", scheduler(0, &schedulerAsked), niceSetter(EPERM)});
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
        {}, {bus.address, scheduler(0, &schedulerAsked, &schedulerThreads), niceSetter(EPERM)});
    const ThreadPriorityGrant granted = priority.raiseThread(ThreadRole::penRoad, worker);
    EXPECT_EQ(granted.kind, ThreadPriorityGrant::Kind::realtime);
    {
        std::lock_guard lock(kit.mutex);
        ASSERT_EQ(kit.requests.size(), 1u);
        EXPECT_EQ(kit.requests[0].member, "MakeThreadRealtime");
        EXPECT_EQ(kit.requests[0].thread, worker);
        EXPECT_EQ(kit.requests[0].level, 10);
        kit.refuseRealtime = true;
        kit.requests.clear();
    }
    EXPECT_TRUE(schedulerThreads.empty());

    // Refused by the service: the scheduler is asked for the same thread, then the nice level.
    RealtimeKitThreadPriority refused(
        {}, {bus.address, scheduler(EPERM, &schedulerAsked, &schedulerThreads), niceSetter(EPERM)});
    const ThreadPriorityGrant nice = refused.raiseThread(ThreadRole::penRoad, worker);
    EXPECT_EQ(nice.kind, ThreadPriorityGrant::Kind::raisedNice);
    EXPECT_EQ(schedulerThreads, std::vector<uint64_t>{worker});
    std::lock_guard lock(kit.mutex);
    ASSERT_EQ(kit.requests.size(), 2u);
    EXPECT_EQ(kit.requests[1].member, "MakeThreadHighPriority");
    EXPECT_EQ(kit.requests[1].thread, worker);
}

// Setting real-time itself, the thread works under a run-time limit all the same: RealtimeKit's
// maximum when the service answers, 200 ms when it cannot be asked, so a thread that never blocks
// cannot hold its core for ever. The soft limit is lowered, the hard one kept, and a hard limit of
// the session's keeps the soft one below it, so that SIGXCPU comes before SIGKILL. A child of the
// program gets the limit back, as far as the hard one allows.
TEST(RealtimeKitThreadPriority, TheSchedulerIsAskedOnlyUnderALoweredRunTimeLimit) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &before), 0);
    rlimit whenAsked{};
    RealtimeKitThreadPriority noBus({}, {"unix:path=/nonexistent/bus",
                                         [&](uint64_t, int) {
                                             getrlimit(RLIMIT_RTTIME, &whenAsked);
                                             return 0;
                                         },
                                         niceSetter(EPERM)});
    EXPECT_EQ(askFromThread(noBus, ThreadRole::penRoad).grant.kind,
              ThreadPriorityGrant::Kind::realtime);
    EXPECT_NE(whenAsked.rlim_cur, RLIM_INFINITY);
    EXPECT_LE(whenAsked.rlim_cur, rlim_t{200'000});
    EXPECT_EQ(whenAsked.rlim_max, before.rlim_max);

    restoreRunTimeLimit();
    rlimit restored{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &restored), 0);
    EXPECT_GE(restored.rlim_cur, before.rlim_cur);
    EXPECT_EQ(restored.rlim_max, before.rlim_max);

    const rlimit session{150'000, 150'000};
    ASSERT_EQ(setrlimit(RLIMIT_RTTIME, &session), 0);
    EXPECT_EQ(askFromThread(noBus, ThreadRole::penRoad).grant.kind,
              ThreadPriorityGrant::Kind::realtime);
    EXPECT_EQ(whenAsked.rlim_max, session.rlim_max);
    EXPECT_LT(whenAsked.rlim_cur, session.rlim_max);

    // A hard limit within a few of the kernel's ticks leaves no room for SIGXCPU before SIGKILL:
    // real-time is not asked under it.
    const rlimit tight{20'000, 20'000};
    ASSERT_EQ(setrlimit(RLIMIT_RTTIME, &tight), 0);
    whenAsked = {};
    const Asked refused = askFromThread(noBus, ThreadRole::penRoad);
    EXPECT_EQ(refused.grant.kind, ThreadPriorityGrant::Kind::unchanged);
    EXPECT_EQ(whenAsked.rlim_max, rlim_t{0}) << "the scheduler was asked";
    EXPECT_NE(refused.grant.how.find("a hard limit of 20 ms leaves no time to give real-time up"),
              std::string::npos)
        << refused.grant.how;
    // Back as the test found it where this process may raise a hard limit again.
    setrlimit(RLIMIT_RTTIME, &before);
}

// A real-time thread that runs without a pause up to the process's soft run-time limit gets
// SIGXCPU: it gives up real-time and runs on, the program lives, the soft limit the kernel moved
// on is put back, and it is said once. Through the service too, whose hard limit would end the
// program by SIGKILL were the soft one not below it. SIGXCPU taken by a thread that is not
// real-time still ends the program, as it did before.
TEST(RealtimeKitThreadPriorityDeathTest, AThreadThatRunsPastTheLimitGivesUpRealtimeAndIsSaidOnce) {
    if (!mayBeRealtime()) GTEST_SKIP() << "this process may not make a thread real-time";
    PrivateBus bus;
    if (!bus.failure.empty()) GTEST_SKIP() << "no D-Bus daemon could be started: " << bus.failure;
    // Forked as it stands: the bus and the stand-in service stay in this process, so a child that
    // dies leaves nothing behind.
    GTEST_FLAG_SET(death_test_style, "fast");

    struct Case {
        const char* name;
        bool service;
        rlim_t softLimit;  // what the guard must keep
    };
    const Case cases[] = {
        {"set by the thread, under a soft limit of the process's", false, 60'000},
        {"granted by RealtimeKit, under its 120 ms", true, 60'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRealtimeKit kit(bus.address);
        ASSERT_TRUE(kit.ready);
        {
            std::lock_guard lock(kit.mutex);
            kit.apply = true;
            kit.rtTimeMicrosMax = 120'000;
        }
        EXPECT_EXIT(
            {
                rlimit limit{};
                getrlimit(RLIMIT_RTTIME, &limit);
                limit.rlim_cur = c.softLimit;
                setrlimit(RLIMIT_RTTIME, &limit);
                Lines lines;
                RealtimeKitThreadPriority priority(
                    lines.log(),
                    {.busAddress = c.service ? bus.address : "unix:path=/nonexistent/bus"});
                int outcome = 0;
                std::thread([&] {
                    pthread_setname_np(pthread_self(), "asker");
                    if (priority.raiseCurrentThread(ThreadRole::penRoad).kind !=
                        ThreadPriorityGrant::Kind::realtime) {
                        outcome = 10;
                        return;
                    }
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
                    while (realtimeNow() && std::chrono::steady_clock::now() < until) {
                    }
                    if (realtimeNow()) outcome = 11;
                }).join();
                if (outcome != 0) std::_Exit(outcome);
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
                std::size_t said = 0;
                while (said == 0 && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    std::lock_guard guard(lines.mutex);
                    for (const std::string& line : lines.lines)
                        if (line.find("gave real-time up") != std::string::npos) ++said;
                }
                if (said != 1) std::_Exit(12);
                {
                    std::lock_guard guard(lines.mutex);
                    if (lines.lines.back() !=
                        "thread priority: pen road (asker): ran 60 ms without a pause at real-time "
                        "priority; it gave real-time up and runs on at normal priority")
                        std::_Exit(13);
                }
                getrlimit(RLIMIT_RTTIME, &limit);
                if (limit.rlim_cur != c.softLimit) std::_Exit(14);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }

    EXPECT_EXIT(
        {
            RealtimeKitThreadPriority priority({}, {.busAddress = "unix:path=/nonexistent/bus"});
            std::thread([&] { priority.raiseCurrentThread(ThreadRole::penRoad); }).join();
            std::raise(SIGXCPU);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGXCPU), "");
}
