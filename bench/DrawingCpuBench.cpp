// What drawing costs the computer: the real `vellox` on a private Xvfb, with its windows shown
// there as on a desktop, while the simulated iPad (in this process) draws at the Pencil's 240 Hz
// on one route, the cable (through the usbmuxd double) or Wi-Fi (QUIC on loopback): strokes of
// 0.4 s in contact with 50 ms of hover between them, the pen never leaving proximity, one sample
// every 1/240 s on a timer that keeps its phase. Over the window (20 s, or DRAWING_BENCH_SECONDS)
// it reports the CPU the program took per second of drawing as a share of one core (all its
// threads, and apart: its receiver's queue thread, the thread that posts through XTest
// ("vellox.posting"), its main thread (the process's first), and threads that never named
// themselves and so carry the main thread's name), what the X server took in the same window for
// it (the program's posted input and its windows), the receiver thread's CPU per sample and its
// wake-ups per second. CPU time is each thread's own run time from /proc/PID/task/*/schedstat and
// its name from comm, read every 100 ms so threads that end meanwhile still count. Beside
// it, as floor_cpu_percent, what a process of its own takes that does nothing but wake for each
// sample and read it, from a socket of the route's kind at the same pace, measured in the same run
// once the drawing has stopped: the wake-up alone is dear on some machines (a virtual one pays for
// every switch between processes), and the floor says how much of the program's figure it is.
// DRAWING_BENCH_BUILDS=<build tree>[:<build tree>…] runs each case for the `vellox` of each tree
// in turn (its name says whose), for side-by-side figures of two commits in one run.
#include <benchmark/benchmark.h>

#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/NgtcpQuicTransport.h"
#include "TestSupport/FakeUsbmuxd.h"
#include "TestSupport/SimulatedIPad.h"
#include "TestSupport/SimulatedWifiIPad.h"
#include "TestSupport/XvfbServer.h"
#include "bench/ProgramRun.h"
#include "bench/support/VelloxProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace vellox;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Kind = framing::SpikePacket::Kind;
using Route = bench::VelloxProcess::Route;
using bench::waitFor;

constexpr uint64_t sampleInterval = 1'000'000'000 / 240;
constexpr const char* receiverThread = "vellox.receiver";
constexpr const char* postingThread = "vellox.posting";
// The names the threads of no name of their own are counted under: the process's first thread,
// and the others that carry its name because they never set one.
constexpr const char* mainThread = "(main)";
constexpr const char* unnamedThreads = "(unnamed)";

std::chrono::seconds window() {
    const char* text = std::getenv("DRAWING_BENCH_SECONDS");
    return std::chrono::seconds(text ? std::max(1, std::atoi(text)) : 20);
}

// One thread's run time and context switches so far.
struct ThreadTime {
    std::string name;
    uint64_t runNanos = 0;
    uint64_t switches = 0;
};

std::map<std::string, ThreadTime> threadTimes(pid_t pid) {
    std::map<std::string, ThreadTime> threads;
    std::string processName;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), processName);
    std::error_code missing;  // the process, or a thread, may end while it is read
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", missing)) {
        const std::string id = task.path().filename().string();
        ThreadTime& thread = threads[id];
        std::getline(std::ifstream(task.path() / "comm"), thread.name);
        if (id == std::to_string(pid))
            thread.name = mainThread;
        else if (thread.name == processName)
            thread.name = unnamedThreads;
        std::ifstream(task.path() / "schedstat") >> thread.runNanos;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                thread.switches += std::stoull(line.substr(line.find(':') + 1));
        }
    }
    return threads;
}

// What a process's threads added over a window, by thread name, and in all.
struct Spent {
    std::map<std::string, ThreadTime> byName;
    uint64_t runNanos = 0;

    const ThreadTime& named(const std::string& name) const {
        static const ThreadTime none;
        const auto found = byName.find(name);
        return found != byName.end() ? found->second : none;
    }
};

// Follows several processes through the window; each thread is read every `step` and what it
// added since counts, so one born in the window counts from zero and one that ends loses at most
// its last step.
class Watch {
public:
    explicit Watch(std::vector<pid_t> pids) : pids(std::move(pids)), last(this->pids.size()) {
        for (std::size_t i = 0; i < this->pids.size(); ++i)
            last[i] = threadTimes(this->pids[i]);
        spent.resize(this->pids.size());
    }

    void over(std::chrono::steady_clock::duration length, std::chrono::milliseconds step = 100ms) {
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                step, end - std::chrono::steady_clock::now()));
            for (std::size_t i = 0; i < pids.size(); ++i)
                read(i);
        }
    }

    const Spent& of(std::size_t index) const { return spent[index]; }

private:
    void read(std::size_t index) {
        for (auto& [id, now] : threadTimes(pids[index])) {
            const auto seen = last[index].find(id);
            const ThreadTime before = seen != last[index].end() ? seen->second : ThreadTime{};
            ThreadTime& total = spent[index].byName[now.name];
            total.name = now.name;
            if (now.runNanos > before.runNanos) {
                total.runNanos += now.runNanos - before.runNanos;
                spent[index].runNanos += now.runNanos - before.runNanos;
            }
            if (now.switches > before.switches) total.switches += now.switches - before.switches;
            last[index][id] = now;
        }
    }

    std::vector<pid_t> pids;
    std::vector<std::map<std::string, ThreadTime>> last;
    std::vector<Spent> spent;
};

// What a process that only reads the pen's samples takes of a core (see the top): the samples
// are sent from here, one every 1/240 s for `length`, to a child blocked in epoll_wait on a socket
// of the route's kind, which reports its own CPU time when the sending ends. The child calls
// nothing but system calls between fork and exit, so this process's other threads cannot hold it.
std::optional<double> floorCpuPercent(Route route, std::chrono::seconds length) {
    int sender = -1, reader = -1;
    if (route == Route::cable) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
        sender = pair[0];
        reader = pair[1];
    } else {
        sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        reader = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(reader, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(reader, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(sender);
            close(reader);
            return std::nullopt;
        }
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        const int poller = epoll_create1(0);
        epoll_event readable{};
        readable.events = EPOLLIN;
        epoll_ctl(poller, EPOLL_CTL_ADD, reader, &readable);
        uint8_t buffer[2048];
        for (bool open = true; open;) {
            epoll_event events[1];
            if (epoll_wait(poller, events, 1, -1) < 0 && errno != EINTR) break;
            for (ssize_t n; (n = recv(reader, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;) {
                if (n == 0 || (route == Route::wifi && n == 1)) open = false;
                if (!open) break;
            }
        }
        timespec spent{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
        const uint64_t nanos = static_cast<uint64_t>(spent.tv_sec) * 1'000'000'000 +
                               static_cast<uint64_t>(spent.tv_nsec);
        (void)!write(report[1], &nanos, sizeof nanos);
        _exit(0);
    }
    close(reader);
    close(report[1]);
    const uint8_t sample[216] = {};  // a pen datagram's QUIC packet; a frame on the cable
    const std::size_t bytes = route == Route::cable ? 56 : sizeof sample;
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    const auto end = std::chrono::steady_clock::now() + length;
    while (child > 0 && std::chrono::steady_clock::now() < end) {
        at.tv_nsec += static_cast<long>(sampleInterval);
        if (at.tv_nsec >= 1'000'000'000) {
            at.tv_nsec -= 1'000'000'000;
            ++at.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        (void)!send(sender, sample, bytes, MSG_NOSIGNAL);
    }
    if (route == Route::cable)
        shutdown(sender, SHUT_WR);
    else
        (void)!send(sender, sample, 1, 0);
    uint64_t nanos = 0;
    const bool told = child > 0 && read(report[0], &nanos, sizeof nanos) == sizeof nanos;
    if (child > 0) waitpid(child, nullptr, 0);
    close(report[0]);
    close(sender);
    if (!told) return std::nullopt;
    return static_cast<double>(nanos) / 1e9 / std::chrono::duration<double>(length).count() * 100;
}

// Started once, stopped when the program exits.
testsupport::XvfbServer* server() {
    static const std::unique_ptr<testsupport::XvfbServer> started = [] {
        std::string why;
        auto made = testsupport::XvfbServer::start(why);
        if (!made) std::fprintf(stderr, "no Xvfb: %s\n", why.c_str());
        return made;
    }();
    return started.get();
}

// A pen posting one sample (kind, x, y, pressure, tilt x, tilt y) on the simulated iPad's queue.
using Pen = std::function<bool(Kind, float, float, float, float, float)>;

// Drawing without a pause: 12 hover samples, 96 in contact along a line with pressure rising and
// falling and the tilt turning, a lift; the next stroke starts a little further on.
class Drawing {
public:
    explicit Drawing(Pen pen) : pen(std::move(pen)) {}

    void next() {
        constexpr int hover = 12, contact = 96;
        const int at = step++ % (hover + contact + 1);
        const float row = 0.1f + 0.08f * static_cast<float>(stroke % 10);
        const float t = static_cast<float>(at - hover) / (contact - 1);
        bool ok;
        if (at < hover) {
            ok = pen(Kind::hover, 0.2f, row, 0, 0, 0);
        } else if (at < hover + contact) {
            ok = pen(Kind::contact, 0.2f + 0.6f * t, row + 0.05f * t,
                     std::max(0.05f, std::sin(t * 3.14159265f)), 0.5f - t, t - 0.5f);
        } else {
            ok = pen(Kind::lift, 0.8f, row + 0.05f, 0, 0, 0);
            ++stroke;
        }
        if (ok) ++sent;
    }

    int64_t sent = 0;

private:
    Pen pen;
    int64_t step = 0;
    int64_t stroke = 0;
};

// The simulated iPad on one route, linked to the program, drawing on its own queue's timer.
class IPad {
public:
    explicit IPad(Route route) : route(route) {
        queue.runSync([&] {
            if (route == Route::cable) {
                usbmuxd = std::make_unique<usb::FakeUsbmuxd>(queue);
                cable = std::make_unique<ipadsim::SimulatedIPad>(queue, *usbmuxd,
                                                                 ipadsim::SimulatedIPad::Options{});
            } else {
                wifi = std::make_unique<ipadsim::SimulatedWifiIPad>(
                    queue, std::make_shared<platform::NgtcpQuicTransport>(),
                    ipadsim::SimulatedWifiIPad::Options{});
            }
        });
    }
    ~IPad() {
        queue.runSync([&] {
            timer.reset();
            wifi.reset();
            cable.reset();
            usbmuxd.reset();
        });
    }

    link::PeerFingerprint fingerprint() {
        std::optional<link::PeerFingerprint> found;
        queue.runSync([&] { found = cable ? cable->fingerprint() : wifi->fingerprint(); });
        return *found;
    }
    std::string usbmuxdSocket() { return usbmuxd ? usbmuxd->socketPath() : std::string(); }

    bool link(const bench::VelloxProcess& program) {
        std::optional<uint16_t> port;
        if (route == Route::wifi && !(port = program.port())) return false;
        queue.runSync([&] {
            if (cable) {
                cable->trustMac(*program.mac, program.name);
                cable->plugIn();
            } else {
                wifi->trustMac(*program.mac, program.name);
                (void)wifi->dial(ipadsim::SimulatedWifiIPad::Mac{"127.0.0.1", *port, program.name});
            }
        });
        return waitFor(
            [&] {
                bool established = false;
                queue.runSync(
                    [&] { established = cable ? cable->isEstablished() : wifi->isEstablished(); });
                return established;
            },
            20s);
    }

    void startDrawing() {
        queue.runSync([&] {
            drawing = std::make_unique<Drawing>(
                [this](Kind kind, float x, float y, float pressure, float tiltX, float tiltY) {
                    return cable ? cable->pen(kind, x, y, pressure, tiltX, tiltY)
                                 : wifi->pen(kind, x, y, pressure, tiltX, tiltY);
                });
            timer = queue.repeating(queue.now() + sampleInterval, sampleInterval,
                                    [this] { drawing->next(); });
        });
    }
    void stopDrawing() {
        queue.runSync([&] { timer.reset(); });
    }
    int64_t sent() {
        int64_t count = 0;
        queue.runSync([&] { count = drawing ? drawing->sent : 0; });
        return count;
    }

private:
    Route route;
    platform::AsioSerialQueue queue{"drawing.ipad"};
    std::unique_ptr<usb::FakeUsbmuxd> usbmuxd;
    std::unique_ptr<ipadsim::SimulatedIPad> cable;
    std::unique_ptr<ipadsim::SimulatedWifiIPad> wifi;
    std::unique_ptr<Drawing> drawing;
    std::unique_ptr<platform::QueueSource> timer;
};

void drawing(benchmark::State& state, Route route, const programbench::BuildTree& build) {
    if (server() == nullptr) {
        state.SkipWithError("Xvfb missing");
        return;
    }
    for (auto _ : state) {
        IPad iPad(route);
        bench::VelloxProcess program(server()->displayName(), iPad.fingerprint(), route,
                                     iPad.usbmuxdSocket(), "xcb",
                                     (build.tree / "app/vellox").string());
        if (!iPad.link(program)) {
            state.SkipWithError("the simulated iPad did not link");
            break;
        }
        std::this_thread::sleep_for(2s);  // the link's first exchanges settle
        iPad.startDrawing();
        std::this_thread::sleep_for(2s);  // the first strokes
        Watch watch({program.pid, server()->processID()});
        const int64_t sentBefore = iPad.sent();
        const auto began = std::chrono::steady_clock::now();
        watch.over(window());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const double samples = static_cast<double>(iPad.sent() - sentBefore);
        state.SetIterationTime(seconds);
        const Spent& vellox = watch.of(0);
        const Spent& x = watch.of(1);
        const auto percent = [&](uint64_t nanos) {
            return static_cast<double>(nanos) / 1e9 / seconds * 100;
        };
        const ThreadTime& receiver = vellox.named(receiverThread);
        const ThreadTime& main = vellox.named(mainThread);
        const ThreadTime& posting = vellox.named(postingThread);
        const ThreadTime& unnamed = vellox.named(unnamedThreads);
        state.counters["samples_per_s"] = samples / seconds;
        state.counters["cpu_percent"] = percent(vellox.runNanos);
        state.counters["goal_cpu_percent"] = 5;
        state.counters["receiver_thread_percent"] = percent(receiver.runNanos);
        state.counters["main_thread_percent"] = percent(main.runNanos);
        state.counters["posting_thread_percent"] = percent(posting.runNanos);
        state.counters["unnamed_threads_percent"] = percent(unnamed.runNanos);
        state.counters["other_threads_percent"] =
            percent(vellox.runNanos - receiver.runNanos - main.runNanos - posting.runNanos -
                    unnamed.runNanos);
        state.counters["x_server_cpu_percent"] = percent(x.runNanos);
        state.counters["receiver_us_per_sample"] =
            samples > 0 ? static_cast<double>(receiver.runNanos) / 1e3 / samples : 0;
        state.counters["receiver_wakeups_per_s"] = static_cast<double>(receiver.switches) / seconds;
        iPad.stopDrawing();
        if (const auto floor = floorCpuPercent(route, std::min(window(), 10s)))
            state.counters["floor_cpu_percent"] = *floor;
        state.SetLabel((access("/dev/uinput", W_OK) == 0 ? "posting through uinput; "
                                                         : "posting through XTest; ") +
                       program.priorities());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const auto trees = programbench::buildTrees("DRAWING_BENCH_BUILDS");
    for (const auto& [name, route] :
         {std::pair{"cable_240Hz", Route::cable}, std::pair{"wifi_240Hz", Route::wifi}}) {
        for (const auto& build : trees) {
            // Named as before when only this tree's program runs.
            const std::string full = std::string("drawing/") + name +
                                     (trees.size() > 1 ? "/" + build.tag : std::string());
            benchmark::RegisterBenchmark(full.c_str(), drawing, route, build)
                ->Iterations(1)
                ->UseManualTime();
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
