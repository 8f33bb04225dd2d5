// What the pen's road into a real X server is measured with, on the machine around the program:
// the CPUs the program and the rest of the desk take, helpers raised above the program, the
// listener that times each motion's arrival, the machine's own pace ticker, the road without the
// program (the floor), and busy loops. Include from XServerPenRoadBench.cpp only.
#pragma once

#include "bench/support/VelloxProcess.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vellox::xserverroad {

using Route = bench::VelloxProcess::Route;

// The priority of the helpers that stand for the rest of the desk: above the program's own
// real-time threads, so that none of them waits behind the program.
inline constexpr int helperPriority = 30;

inline uint64_t monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
}

// The CPUs the program and its busy loops share, and those of everything else.
struct Cpus {
    cpu_set_t program;
    cpu_set_t others;
    std::string programText;
    bool apart = false;  // the others have CPUs of their own
};

inline Cpus chooseCpus() {
    Cpus cpus;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> usable;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) usable.push_back(cpu);
    std::vector<int> chosen;
    if (const char* text = std::getenv("PEN_ROAD_BENCH_CPUS"); text && *text) {
        std::stringstream list(text);
        for (std::string item; std::getline(list, item, ',');)
            if (!item.empty()) chosen.push_back(std::atoi(item.c_str()));
    } else {
        for (std::size_t i = usable.size() >= 2 ? usable.size() - 2 : 0; i < usable.size(); ++i)
            chosen.push_back(usable[i]);
    }
    CPU_ZERO(&cpus.program);
    CPU_ZERO(&cpus.others);
    for (int cpu : chosen) {
        CPU_SET(cpu, &cpus.program);
        cpus.programText += (cpus.programText.empty() ? "" : ",") + std::to_string(cpu);
    }
    for (int cpu : usable)
        if (!CPU_ISSET(cpu, &cpus.program)) CPU_SET(cpu, &cpus.others);
    cpus.apart = CPU_COUNT(&cpus.others) > 0;
    if (!cpus.apart) cpus.others = allowed;
    return cpus;
}

// Runs `spawn` with this thread on `cpus`, so that the process it starts (and every thread of
// that process) is born there.
template <typename Spawn> auto bornOn(const cpu_set_t& cpus, Spawn spawn) {
    cpu_set_t before;
    pthread_getaffinity_np(pthread_self(), sizeof before, &before);
    pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
    auto made = spawn();
    pthread_setaffinity_np(pthread_self(), sizeof before, &before);
    return made;
}

// Puts a thread (0: the calling one) on `cpus` at SCHED_FIFO; false when that was refused.
inline bool raiseTask(pid_t tid, const cpu_set_t& cpus) {
    sched_setaffinity(tid, sizeof cpus, &cpus);
    const sched_param priority{helperPriority};
    return sched_setscheduler(tid, SCHED_FIFO, &priority) == 0;
}

inline bool raiseProcess(pid_t pid, const cpu_set_t& cpus) {
    bool all = true;
    std::error_code missing;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", missing))
        all = raiseTask(std::stoi(task.path().filename().string()), cpus) && all;
    return all;
}

// A client of the X server that notes when each pointer motion reaches it (CLOCK_MONOTONIC), on
// a thread of its own. No window covers the root on the bench's server, so every motion of the
// pointer is the root's.
class MotionListener {
public:
    struct Arrival {
        uint64_t at = 0;
        int16_t x = 0;
        int16_t y = 0;
    };

    static std::unique_ptr<MotionListener> start(const std::string& display, const Cpus& cpus,
                                                 std::string& why) {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            why = "the listener cannot connect to " + display;
            return nullptr;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_POINTER_MOTION;
        xcb_generic_error_t* error = xcb_request_check(
            connection,
            xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask));
        if (error) {
            free(error);
            xcb_disconnect(connection);
            why = "the listener cannot select the root's motions";
            return nullptr;
        }
        return std::unique_ptr<MotionListener>(new MotionListener(connection, cpus));
    }
    ~MotionListener() {
        stopping = true;
        (void)!write(wake[1], "x", 1);
        thread.join();
        close(wake[0]);
        close(wake[1]);
        xcb_disconnect(connection);
    }
    MotionListener(const MotionListener&) = delete;
    MotionListener& operator=(const MotionListener&) = delete;

    bool raised() const { return raised_; }
    std::size_t count() {
        std::lock_guard hold(lock);
        return arrivals.size();
    }
    uint64_t lastAt() {
        std::lock_guard hold(lock);
        return arrivals.empty() ? 0 : arrivals.back().at;
    }
    std::vector<Arrival> taken() {
        std::lock_guard hold(lock);
        return arrivals;
    }

private:
    MotionListener(xcb_connection_t* connection, const Cpus& cpus) : connection(connection) {
        arrivals.reserve(200'000);
        (void)!pipe2(wake, O_CLOEXEC);
        std::promise<bool> up;
        auto isUp = up.get_future();
        thread = std::thread([this, &cpus, &up] {
            up.set_value(raiseTask(0, cpus.others));
            listen();
        });
        raised_ = isUp.get();
    }

    void listen() {
        pollfd watched[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0},
                             {wake[0], POLLIN, 0}};
        while (!stopping && !xcb_connection_has_error(connection)) {
            poll(watched, 2, -1);
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                const uint64_t at = monotonicNanos();
                if ((event->response_type & 0x7f) == XCB_MOTION_NOTIFY) {
                    const auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event);
                    std::lock_guard hold(lock);
                    arrivals.push_back({at, motion->root_x, motion->root_y});
                }
                free(event);
            }
        }
    }

    xcb_connection_t* connection;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    bool raised_ = false;
    std::mutex lock;
    std::vector<Arrival> arrivals;
    std::thread thread;
};

// What this machine gives a real-time thread at best: a thread at the pen's priority on the
// program's CPUs that wakes at the pen's pace and notes when it ran, until destroyed. The gaps
// between its wake-ups are the floor of the pen's: on a virtual machine whose host is busy, even a
// real-time thread is held up now and then, whatever the program does.
class PaceTicker {
public:
    // The priority the programs give the pen's road.
    static constexpr int penPriority = 10;

    explicit PaceTicker(const cpu_set_t& cpus) {
        wakes.reserve(100'000);
        thread = std::thread([this, cpus] {
            sched_setaffinity(0, sizeof cpus, &cpus);
            const sched_param priority{penPriority};
            raised = sched_setscheduler(0, SCHED_FIFO, &priority) == 0;
            timespec due{};
            clock_gettime(CLOCK_MONOTONIC, &due);
            while (!stopping.load(std::memory_order_relaxed)) {
                due.tv_nsec += static_cast<long>(1'000'000'000 / 240);
                if (due.tv_nsec >= 1'000'000'000) {
                    due.tv_nsec -= 1'000'000'000;
                    ++due.tv_sec;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
                wakes.push_back(monotonicNanos());
            }
        });
    }
    ~PaceTicker() { stop(); }
    PaceTicker(const PaceTicker&) = delete;
    PaceTicker& operator=(const PaceTicker&) = delete;

    // Stops it; the gaps between its wake-ups, in ms.
    std::vector<double> stop() {
        stopping = true;
        if (thread.joinable()) thread.join();
        std::vector<double> gaps;
        for (std::size_t i = 1; i < wakes.size(); ++i)
            gaps.push_back(static_cast<double>(wakes[i] - wakes[i - 1]) / 1e6);
        return gaps;
    }
    bool raised = false;
    std::vector<uint64_t> wakes;

private:
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// The road without the program, as its floor: the iPad's side (a thread raised as the other
// helpers, on their CPUs) sends a datagram at the pen's pace on a socket of the route's kind, and
// a thread at the pen's priority on the program's CPUs reads each and posts one XTest motion for
// it, each to a place of its own, waiting for no answer: the least any receiver does. Its motions
// reach the same X server and listener as the program's.
class FloorRoad {
public:
    static constexpr int16_t row = 500;
    // A sealed pen frame on the cable; a pen datagram's QUIC packet on Wi-Fi.
    static constexpr std::pair<std::size_t, std::size_t> bytes{56, 216};

    // Sends `samples` and returns once the last is posted; false, saying why, when it cannot.
    static bool run(const std::string& display, Route route, const Cpus& cpus, int samples,
                    std::string& why) {
        int ends[2] = {-1, -1};
        if (route == Route::cable) {
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
                why = "no socket pair for the floor";
                return false;
            }
        } else {
            ends[0] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ends[1] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (bind(ends[1], reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                getsockname(ends[1], reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
                connect(ends[0], reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
                    0) {
                close(ends[0]);
                close(ends[1]);
                why = "no loopback sockets for the floor";
                return false;
            }
        }
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            close(ends[0]);
            close(ends[1]);
            why = "the floor cannot connect to " + display;
            return false;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        std::thread poster([&] {
            sched_setaffinity(0, sizeof cpus.program, &cpus.program);
            const sched_param priority{PaceTicker::penPriority};
            sched_setscheduler(0, SCHED_FIFO, &priority);
            uint8_t sample[bytes.second] = {};
            const std::size_t length = route == Route::cable ? bytes.first : bytes.second;
            for (int16_t x = 100;; x = static_cast<int16_t>(x + 2)) {
                const ssize_t got = recv(ends[1], sample, length, MSG_WAITALL);
                if (got <= 0 || sample[0] == 0xff) break;
                xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, x,
                                    row, 0);
                xcb_flush(connection);
            }
        });
        std::thread sender([&] {
            raiseTask(0, cpus.others);
            uint8_t sample[bytes.second] = {};
            const std::size_t length = route == Route::cable ? bytes.first : bytes.second;
            timespec due{};
            clock_gettime(CLOCK_MONOTONIC, &due);
            for (int i = 0; i <= samples; ++i) {
                due.tv_nsec += static_cast<long>(1'000'000'000 / 240);
                if (due.tv_nsec >= 1'000'000'000) {
                    due.tv_nsec -= 1'000'000'000;
                    ++due.tv_sec;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
                sample[0] = i == samples ? 0xff : 0;
                (void)!send(ends[0], sample, length, MSG_NOSIGNAL);
            }
        });
        sender.join();
        poster.join();
        xcb_disconnect(connection);
        close(ends[0]);
        close(ends[1]);
        return true;
    }
};

// Busy loops at normal priority on the program's CPUs, as separate processes, until destroyed.
class BusyLoops {
public:
    BusyLoops(int count, const cpu_set_t& cpus) {
        for (int i = 0; i < count; ++i) {
            loops.push_back(bornOn(cpus, [] {
                pid_t pid = -1;
                const char* argv[] = {"sh", "-c", "while :; do :; done", nullptr};
                posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ);
                return pid;
            }));
        }
    }
    ~BusyLoops() {
        for (pid_t pid : loops)
            if (pid > 0) kill(pid, SIGKILL);
        for (pid_t pid : loops)
            if (pid > 0) waitpid(pid, nullptr, 0);
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> loops;
};

}  // namespace vellox::xserverroad
