#include "PlatformLinux/RealtimeKitThreadPriority.h"

#include "PlatformLinux/LogindBus.h"
#include "PlatformLinux/RealtimeOverrun.h"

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
// The kernel weighs a thread's run against the limits once a tick (4 or 10 ms): a hard limit
// shorter than this leaves the soft one too close to it for SIGXCPU to come first.
constexpr rlim_t shortestHardMicros = 50'000;

std::string tooShort(rlim_t hard) {
    return "RLIMIT_RTTIME: a hard limit of " + std::to_string(hard / 1000) +
           " ms leaves no time to give real-time up";
}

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

// A run-time limit (microseconds) as a line says it: "200 ms", "2.5 ms", "1 µs".
std::string runTimeText(uint64_t micros) {
    if (micros < 1000) return std::to_string(micros) + " µs";
    std::string text = std::to_string(micros / 1000);
    if (const uint64_t rest = micros % 1000; rest != 0) {
        std::string fraction = std::to_string(1000 + rest).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + " ms";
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
// maximum. Lowering a limit is always allowed. The soft limit goes to half the hard one: the
// kernel sends SIGXCPU at the soft limit, which a thread that ran too long answers by giving up
// real-time, and SIGKILL at the hard one, which nothing answers. The soft limit set, or none.
std::optional<rlim_t> limitRealtimeRunTime(int64_t maxMicros, std::string& why) {
    if (maxMicros <= 0) {
        why = "no run-time limit offered";
        return std::nullopt;
    }
    rlimit current{};
    if (getrlimit(RLIMIT_RTTIME, &current) != 0) {
        why = std::string("RLIMIT_RTTIME: ") + std::strerror(errno);
        return std::nullopt;
    }
    rlim_t hard = static_cast<rlim_t>(maxMicros);
    if (current.rlim_max != RLIM_INFINITY) hard = std::min(hard, current.rlim_max);
    if (hard < shortestHardMicros) {
        why = tooShort(hard);
        return std::nullopt;
    }
    const rlim_t soft = hard / 2;
    if (current.rlim_max == hard && current.rlim_cur <= soft) return current.rlim_cur;
    keepStartingLimit(current);
    const rlimit lowered{soft, hard};
    if (setrlimit(RLIMIT_RTTIME, &lowered) != 0) {
        why = std::string("RLIMIT_RTTIME: ") + std::strerror(errno);
        return std::nullopt;
    }
    return soft;
}

// Before the thread makes itself real-time: a thread that then never blocks (a loop gone wrong)
// would hold its core for ever. The kernel sends SIGXCPU once a real-time thread has run this
// long without sleeping, and the thread gives up real-time. Only the soft limit is lowered: the
// hard one is what a program started from here could never raise again; a hard limit of the
// session's keeps the soft one at most half of it, so that SIGXCPU comes before SIGKILL. The
// soft limit set, or none.
std::optional<rlim_t> limitOwnRealtimeRunTime(int64_t maxMicros, std::string& why) {
    rlimit current{};
    if (getrlimit(RLIMIT_RTTIME, &current) != 0) {
        why = std::string("RLIMIT_RTTIME: ") + std::strerror(errno);
        return std::nullopt;
    }
    auto max = static_cast<rlim_t>(maxMicros > 0 ? maxMicros : fallbackRunTimeMicros);
    if (current.rlim_max != RLIM_INFINITY) {
        if (current.rlim_max < shortestHardMicros) {
            why = tooShort(current.rlim_max);
            return std::nullopt;
        }
        max = std::min(max, current.rlim_max / 2);
    }
    if (current.rlim_cur != RLIM_INFINITY && current.rlim_cur <= max) return current.rlim_cur;
    keepStartingLimit(current);
    const rlimit lowered{max, current.rlim_max};
    if (setrlimit(RLIMIT_RTTIME, &lowered) != 0) {
        why = std::string("RLIMIT_RTTIME: ") + std::strerror(errno);
        return std::nullopt;
    }
    return max;
}

int setFifo(uint64_t thread, int priority) {
    sched_param parameter{};
    parameter.sched_priority = priority;
    if (sched_setscheduler(static_cast<pid_t>(thread), SCHED_FIFO | SCHED_RESET_ON_FORK,
                           &parameter) == 0)
        return 0;
    return errno;
}

int setNiceLevel(uint64_t thread, int nice) {
    // On Linux the "process" of PRIO_PROCESS is the one thread named by its kernel id.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0) return 0;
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
    if (!options_.setNice) options_.setNice = setNiceLevel;
}

int RealtimeKitThreadPriority::realtimePriority(ThreadRole role) {
    // Modest: above every normal thread, well below the kernel's and the audio server's. Display
    // mode's threads work a whole picture at a time, which on a large screen or a slow machine
    // runs past any real-time limit: they get a raised nice level only.
    return role == ThreadRole::penRoad ? 10 : 0;
}

int RealtimeKitThreadPriority::niceLevel(ThreadRole role) {
    return role == ThreadRole::penRoad ? -11 : -6;
}

ThreadPriorityGrant RealtimeKitThreadPriority::raiseCurrentThread(ThreadRole role) {
    return raiseThread(role, currentThreadId());
}

namespace {

// How a line names a thread: its role, and its name where the kernel keeps one ("pen road
// (vellox.posting)"), so every thread on the pen's road is told apart.
std::string threadWords(ThreadRole role, const std::string& name) {
    std::string words(threadRoleName(role));
    if (!name.empty()) words += " (" + name + ")";
    return words;
}

}  // namespace

bool RealtimeKitThreadPriority::watchOverrun(ThreadRole role, uint64_t thread) {
    return realtimeOverrun::watch(thread, [log = log_, role,
                                           name = threadName(thread)](uint64_t limitMicros) {
        if (!log) return;
        log("thread priority: " + threadWords(role, name) + ": ran " + runTimeText(limitMicros) +
            " without a pause at real-time priority; it gave real-time up and runs on at normal "
            "priority");
    });
}

ThreadPriorityGrant RealtimeKitThreadPriority::raiseThread(ThreadRole role, uint64_t thread) {
    ThreadPriorityGrant grant = ask(role, thread);
    const std::string name = threadName(thread);
    std::lock_guard guard(mutex_);
    if (!log_ || !said_.emplace(role, name).second) return grant;
    std::string line = "thread priority: " + threadWords(role, name) + ": ";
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
    const int wanted = realtimePriority(role);
    std::string kitRefusal;
    std::optional<Limits> limits;
    logind::Bus bus = logind::openBus(options_.busAddress);
    if (!bus) {
        kitRefusal = "no system bus";
    } else {
        sd_bus_set_method_call_timeout(bus.get(), callTimeoutMicros);
        limits = readLimits(bus.get(), kitRefusal);
    }
    std::string why;
    if (wanted > 0) {
        // Armed and watched before the thread may become real-time: an overrun that comes before
        // the answer is the guard's to take too.
        realtimeOverrun::arm();
        const bool watched = watchOverrun(role, thread);
        const std::string unwatched = "the run-time guard watches as many threads as it can";
        if (limits) {
            const int priority = std::min(wanted, limits->maxRealtimePriority);
            std::optional<rlim_t> soft;
            if (priority < 1) {
                kitRefusal = "RealtimeKit offers no real-time priority";
            } else if (!watched) {
                kitRefusal = unwatched;
            } else if ((soft = limitRealtimeRunTime(limits->rtTimeMicrosMax, kitRefusal))) {
                logind::ErrorGuard error;
                const int r = sd_bus_call_method(bus.get(), service, path, interface,
                                                 "MakeThreadRealtime", &error.error, nullptr, "tu",
                                                 thread, static_cast<uint32_t>(priority));
                if (r >= 0)
                    return {ThreadPriorityGrant::Kind::realtime, priority,
                            "SCHED_RR granted by RealtimeKit"};
                kitRefusal = errorText(error.error, r);
            }
        }
        why = "RealtimeKit: " + kitRefusal;

        std::string unlimited = unwatched;
        const std::optional<rlim_t> soft =
            watched ? limitOwnRealtimeRunTime(limits ? limits->rtTimeMicrosMax : 0, unlimited)
                    : std::nullopt;
        if (!soft) {
            why += "; sched_setscheduler: not tried (" + unlimited + ")";
        } else {
            const int refused = options_.setScheduler(thread, wanted);
            if (refused == 0)
                return {ThreadPriorityGrant::Kind::realtime, wanted,
                        "SCHED_FIFO set with sched_setscheduler; " + why};
            why += "; sched_setscheduler: " + std::string(std::strerror(refused));
        }
    } else if (!limits) {
        why = "RealtimeKit: " + kitRefusal;
    }

    // A raised nice level: RealtimeKit's, within its minimum, else set where the process may.
    const auto with = [&why](std::string how) { return why.empty() ? how : how + "; " + why; };
    int nice = niceLevel(role);
    if (limits) {
        nice = std::max(nice, limits->minNiceLevel);
        logind::ErrorGuard error;
        const int r =
            sd_bus_call_method(bus.get(), service, path, interface, "MakeThreadHighPriority",
                               &error.error, nullptr, "ti", thread, static_cast<int32_t>(nice));
        if (r >= 0)
            return {ThreadPriorityGrant::Kind::raisedNice, nice, with("granted by RealtimeKit")};
        why += std::string(why.empty() ? "" : "; ") +
               "RealtimeKit nice level: " + errorText(error.error, r);
    }
    const int refused = options_.setNice(thread, nice);
    if (refused == 0)
        return {ThreadPriorityGrant::Kind::raisedNice, nice, with("set with setpriority")};
    why += std::string(why.empty() ? "" : "; ") + "setpriority: " + std::strerror(refused);
    return {ThreadPriorityGrant::Kind::unchanged, 0, why};
}

}  // namespace vellox::platform
