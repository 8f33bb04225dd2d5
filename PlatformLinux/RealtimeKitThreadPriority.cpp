#include "PlatformLinux/RealtimeKitThreadPriority.h"

#include "PlatformLinux/LogindBus.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

namespace vellox::platform {

namespace {

constexpr const char* service = "org.freedesktop.RealtimeKit1";
constexpr const char* path = "/org/freedesktop/RealtimeKit1";
constexpr const char* interface = "org.freedesktop.RealtimeKit1";
// A thread asks as it starts: a stuck service must not hold it for long.
constexpr uint64_t callTimeoutMicros = 1'000'000;
// The run-time limit a thread that makes itself real-time works under when RealtimeKit, which
// would name its own, cannot be asked: what it offers by default.
constexpr int64_t fallbackRunTimeMicros = 200'000;

// The error's name says who refused (a missing service, a denied policy); its message, often a
// bare errno text, says little alone. The errors a desktop meets are said in words; another keeps
// its name and message.
std::string errorText(const sd_bus_error& error, int result) {
    const bool named = error.name != nullptr && *error.name != '\0';
    const bool told = error.message != nullptr && *error.message != '\0';
    if (named) {
        const std::string_view name = error.name;
        if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER)
            return "not running";
        if (name == SD_BUS_ERROR_ACCESS_DENIED) return "refused by its policy";
        if (name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_TIMEOUT) return "no answer";
        if (name == SD_BUS_ERROR_UNKNOWN_METHOD || name == SD_BUS_ERROR_UNKNOWN_PROPERTY ||
            name == SD_BUS_ERROR_UNKNOWN_INTERFACE || name == SD_BUS_ERROR_UNKNOWN_OBJECT)
            return "does not offer what is asked";
    }
    if (named && told) return std::string(error.name) + " (" + error.message + ")";
    if (named) return error.name;
    if (told) return error.message;
    return std::strerror(-result);
}

struct Limits {
    int maxRealtimePriority = 0;
    int minNiceLevel = 0;
    int64_t rtTimeMicrosMax = 0;
};

std::optional<Limits> readLimits(sd_bus* bus, std::string& why) {
    Limits limits;
    logind::ErrorGuard error;
    int r = sd_bus_get_property_trivial(bus, service, path, interface, "MaxRealtimePriority",
                                        &error.error, 'i', &limits.maxRealtimePriority);
    if (r >= 0) {
        r = sd_bus_get_property_trivial(bus, service, path, interface, "MinNiceLevel", &error.error,
                                        'i', &limits.minNiceLevel);
    }
    if (r >= 0) {
        r = sd_bus_get_property_trivial(bus, service, path, interface, "RTTimeUSecMax",
                                        &error.error, 'x', &limits.rtTimeMicrosMax);
    }
    if (r < 0) {
        why = errorText(error.error, r);
        return std::nullopt;
    }
    return limits;
}

// The run-time limit the process started with, kept when it is first lowered so that programs it
// starts get it back. Written once under the lock; read without it between fork and exec.
struct StartingLimit {
    std::mutex mutex;
    std::atomic<bool> kept{false};
    rlimit limit{};
};

// Constant-initialised: a child between fork and exec may read it without running any
// initialisation.
constinit StartingLimit starting;

void keepStartingLimit(const rlimit& current) {
    std::lock_guard guard(starting.mutex);
    if (starting.kept.load()) return;
    starting.limit = current;
    starting.kept.store(true);
}

// RealtimeKit grants only to a process whose RLIMIT_RTTIME hard limit is at most its own
// maximum. Lowering a limit is always allowed.
bool limitRealtimeRunTime(int64_t maxMicros, std::string& why) {
    if (maxMicros <= 0) {
        why = "no run-time limit offered";
        return false;
    }
    rlimit current{};
    if (getrlimit(RLIMIT_RTTIME, &current) != 0) {
        why = std::string("RLIMIT_RTTIME: ") + std::strerror(errno);
        return false;
    }
    const auto max = static_cast<rlim_t>(maxMicros);
    if (current.rlim_max != RLIM_INFINITY && current.rlim_max <= max) return true;
    keepStartingLimit(current);
    const rlimit lowered{max, max};
    if (setrlimit(RLIMIT_RTTIME, &lowered) != 0) {
        why = std::string("RLIMIT_RTTIME: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Before the thread makes itself real-time: a thread that then never blocks (a loop gone wrong)
// would hold its core for ever. The kernel sends SIGXCPU, which ends the program, once a
// real-time thread has run this long without sleeping. Only the soft limit is lowered: the hard
// one is what a program started from here could never raise again.
bool limitOwnRealtimeRunTime(int64_t maxMicros, std::string& why) {
    rlimit current{};
    if (getrlimit(RLIMIT_RTTIME, &current) != 0) {
        why = std::string("RLIMIT_RTTIME: ") + std::strerror(errno);
        return false;
    }
    auto max = static_cast<rlim_t>(maxMicros > 0 ? maxMicros : fallbackRunTimeMicros);
    if (current.rlim_max != RLIM_INFINITY) max = std::min(max, current.rlim_max);
    if (current.rlim_cur != RLIM_INFINITY && current.rlim_cur <= max) return true;
    keepStartingLimit(current);
    const rlimit lowered{max, current.rlim_max};
    if (setrlimit(RLIMIT_RTTIME, &lowered) != 0) {
        why = std::string("RLIMIT_RTTIME: ") + std::strerror(errno);
        return false;
    }
    return true;
}

int setFifo(uint64_t thread, int priority) {
    sched_param parameter{};
    parameter.sched_priority = priority;
    if (sched_setscheduler(static_cast<pid_t>(thread), SCHED_FIFO | SCHED_RESET_ON_FORK,
                           &parameter) == 0)
        return 0;
    return errno;
}

}  // namespace

void restoreRunTimeLimit() {
    if (!starting.kept.load()) return;
    rlimit current{};
    if (getrlimit(RLIMIT_RTTIME, &current) != 0) return;
    rlimit given = starting.limit;
    // A hard limit RealtimeKit had lowered stays: only root could raise it again.
    given.rlim_max = current.rlim_max;
    if (given.rlim_max != RLIM_INFINITY &&
        (given.rlim_cur == RLIM_INFINITY || given.rlim_cur > given.rlim_max))
        given.rlim_cur = given.rlim_max;
    setrlimit(RLIMIT_RTTIME, &given);
}

RealtimeKitThreadPriority::RealtimeKitThreadPriority(Log log, Options options)
    : log_(std::move(log)), options_(std::move(options)) {
    if (!options_.setScheduler) options_.setScheduler = setFifo;
}

int RealtimeKitThreadPriority::realtimePriority(ThreadRole role) {
    // Modest: above every normal thread, well below the kernel's and the audio server's.
    return role == ThreadRole::penRoad ? 10 : 5;
}

int RealtimeKitThreadPriority::niceLevel(ThreadRole role) {
    return role == ThreadRole::penRoad ? -11 : -6;
}

ThreadPriorityGrant RealtimeKitThreadPriority::raiseCurrentThread(ThreadRole role) {
    return raiseThread(role, currentThreadId());
}

ThreadPriorityGrant RealtimeKitThreadPriority::raiseThread(ThreadRole role, uint64_t thread) {
    ThreadPriorityGrant grant = ask(role, thread);
    std::lock_guard guard(mutex_);
    if (!log_ || !said_.insert(role).second) return grant;
    std::string line = "thread priority: " + std::string(threadRoleName(role)) + ": ";
    switch (grant.kind) {
    case ThreadPriorityGrant::Kind::realtime:
        line += "real-time priority " + std::to_string(grant.level) + ", " + grant.how;
        break;
    case ThreadPriorityGrant::Kind::raisedNice:
        line += "nice level " + std::to_string(grant.level) + ", " + grant.how;
        break;
    case ThreadPriorityGrant::Kind::unchanged: line += "normal priority (" + grant.how + ")"; break;
    }
    log_(line);
    return grant;
}

ThreadPriorityGrant RealtimeKitThreadPriority::ask(ThreadRole role, uint64_t thread) {
    int priority = realtimePriority(role);
    std::string kitRefusal;
    std::optional<Limits> limits;
    logind::Bus bus = logind::openBus(options_.busAddress);
    if (!bus) {
        kitRefusal = "no system bus";
    } else {
        sd_bus_set_method_call_timeout(bus.get(), callTimeoutMicros);
        limits = readLimits(bus.get(), kitRefusal);
    }
    if (limits) {
        priority = std::min(priority, limits->maxRealtimePriority);
        if (priority < 1) {
            kitRefusal = "RealtimeKit offers no real-time priority";
        } else if (limitRealtimeRunTime(limits->rtTimeMicrosMax, kitRefusal)) {
            logind::ErrorGuard error;
            const int r = sd_bus_call_method(bus.get(), service, path, interface,
                                             "MakeThreadRealtime", &error.error, nullptr, "tu",
                                             thread, static_cast<uint32_t>(priority));
            if (r >= 0) {
                return {ThreadPriorityGrant::Kind::realtime, priority,
                        "SCHED_RR granted by RealtimeKit"};
            }
            kitRefusal = errorText(error.error, r);
        }
    }
    std::string why = "RealtimeKit: " + kitRefusal;

    priority = realtimePriority(role);
    std::string unlimited;
    if (!limitOwnRealtimeRunTime(limits ? limits->rtTimeMicrosMax : 0, unlimited)) {
        why += "; sched_setscheduler: not tried (" + unlimited + ")";
    } else if (const int refused = options_.setScheduler(thread, priority); refused == 0) {
        return {ThreadPriorityGrant::Kind::realtime, priority,
                "SCHED_FIFO set with sched_setscheduler; " + why};
    } else {
        why += "; sched_setscheduler: " + std::string(std::strerror(refused));
    }

    if (limits) {
        const int nice = std::max(niceLevel(role), limits->minNiceLevel);
        logind::ErrorGuard error;
        const int r =
            sd_bus_call_method(bus.get(), service, path, interface, "MakeThreadHighPriority",
                               &error.error, nullptr, "ti", thread, static_cast<int32_t>(nice));
        if (r >= 0)
            return {ThreadPriorityGrant::Kind::raisedNice, nice, "granted by RealtimeKit; " + why};
        why += "; nice level: " + errorText(error.error, r);
    }
    return {ThreadPriorityGrant::Kind::unchanged, 0, why};
}

}  // namespace vellox::platform
