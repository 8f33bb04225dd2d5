// How often an idle receiver wakes and how much CPU it takes: `tablet-probe receive --usb` and
// `vellox`, each on a private Xvfb and with private data folders, with no iPad and with the
// simulated iPad on the cable (paired, linked, not drawing). Over the window (30 s, or
// IDLE_BENCH_SECONDS) it counts the context switches of every thread (voluntary and not, from
// /proc/PID/task/*/status) and the CPU time (utime + stime of /proc/PID/stat), and reports
// wakeups/s and CPU ms/s. IDLE_BENCH_BUILD=<build tree> measures another build's programs. The
// vellox case with an iPad leaves it unpaired (a Pair offer waits): pairing goes through its
// window.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport/XvfbServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program with its standard input and output on pipes; stopped with SIGINT, then SIGKILL.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        args.push_back(nullptr);
        envp.push_back(nullptr);
        if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            throw std::runtime_error("cannot start " + argv[0]);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
        fcntl(output, F_SETFL, O_NONBLOCK);
    }
    ~Child() {
        close(input);
        kill(pid, SIGINT);
        for (int i = 0; i < 50 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(100ms);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(output);
    }

    void line(const std::string& text) {
        (void)!write(input, (text + "\n").data(), text.size() + 1);
    }

    // Everything printed so far; waits up to `limit` for `pattern` to appear.
    std::optional<std::smatch> waitFor(const std::regex& pattern, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd watch{output, POLLIN, 0};
            poll(&watch, 1, 100);
            char buffer[4096];
            for (ssize_t n; (n = read(output, buffer, sizeof buffer)) > 0;)
                printed.append(buffer, static_cast<std::size_t>(n));
            std::smatch match;
            if (std::regex_search(printed, match, pattern)) return match;
        }
        return std::nullopt;
    }

    pid_t pid = -1;
    std::string printed;

private:
    int input = -1;
    int output = -1;
};

struct Usage {
    double switches = 0;  // voluntary + involuntary, all threads
    double cpuMs = 0;
};

Usage usage(pid_t pid) {
    Usage total;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total.switches += std::stod(line.substr(line.find(':') + 1));
        }
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    total.cpuMs = 1000.0 * static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
    return total;
}

// The programs of this build tree, or of the one IDLE_BENCH_BUILD names (to compare builds).
std::string besideBench(const std::string& relative) {
    const char* other = std::getenv("IDLE_BENCH_BUILD");
    const fs::path tree =
        other ? fs::path(other) : fs::canonical("/proc/self/exe").parent_path().parent_path();
    return (tree / relative).string();
}

std::chrono::seconds window() {
    const char* text = std::getenv("IDLE_BENCH_SECONDS");
    return std::chrono::seconds(text ? std::max(1, std::atoi(text)) : 30);
}

enum class Program { probe, vellox };

void idle(benchmark::State& state, Program program, bool withIPad) {
    std::string why;
    auto xvfb = vellox::testsupport::XvfbServer::start(why);
    if (!xvfb) {
        state.SkipWithError(("no Xvfb: " + why).c_str());
        return;
    }
    const fs::path home = fs::temp_directory_path() / ("vellox-idle-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    std::vector<std::string> env = {"HOME=" + home.string(),
                                    "XDG_DATA_HOME=" + (home / "data").string(),
                                    "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "XDG_STATE_HOME=" + (home / "state").string(),
                                    "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                    "DISPLAY=" + xvfb->displayName(),
                                    "QT_QPA_PLATFORM=xcb"};
    std::unique_ptr<Child> sim;
    if (withIPad) {
        sim = std::make_unique<Child>(std::vector{besideBench("tools/ipad-sim/ipad-sim")}, env);
        const auto address = sim->waitFor(std::regex("USBMUXD_SOCKET_ADDRESS=(\\S+)"), 10s);
        if (!address) {
            state.SkipWithError("ipad-sim printed no usbmuxd address");
            return;
        }
        env.push_back("USBMUXD_SOCKET_ADDRESS=" + (*address)[1].str());
    } else {
        env.push_back("USBMUXD_SOCKET_ADDRESS=UNIX:" + (home / "no-usbmuxd").string());
    }
    std::vector<std::string> argv =
        program == Program::probe
            ? std::vector<std::string>{besideBench("tools/tablet-probe/tablet-probe"), "receive",
                                       "--usb"}
            : std::vector<std::string>{besideBench("app/vellox")};
    auto receiver = std::make_unique<Child>(argv, env);
    const std::regex started(program == Program::probe ? "watching usbmuxd" : "vellox:");
    if (!receiver->waitFor(started, 20s)) {
        state.SkipWithError(("did not start: " + receiver->printed).c_str());
        return;
    }
    if (sim) {
        sim->line("plug");
        if (program == Program::probe) {
            // The probe pairs a cable iPad once the code the iPad shows is typed; the probe
            // prints the same code beside its offer.
            const auto code = receiver->waitFor(std::regex("cable code ([0-9A-F-]{19})"), 20s);
            if (!code) {
                state.SkipWithError("no Pair offer");
                return;
            }
            receiver->line((*code)[1].str());
            sim->line("pair");
            sim->line("wait established 20");
            if (!sim->waitFor(std::regex("established"), 25s) ||
                sim->printed.find("timed out waiting") != std::string::npos) {
                state.SkipWithError("the simulated iPad did not link");
                return;
            }
        }
    }
    std::this_thread::sleep_for(2s);  // let start-up work settle
    for (auto _ : state) {
        const Usage before = usage(receiver->pid);
        const auto began = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(window());
        const Usage after = usage(receiver->pid);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.SetIterationTime(seconds);
        state.counters["wakeups_per_s"] = (after.switches - before.switches) / seconds;
        state.counters["cpu_ms_per_s"] = (after.cpuMs - before.cpuMs) / seconds;
    }
    receiver.reset();
    sim.reset();
    fs::remove_all(home);
}

}  // namespace

BENCHMARK_CAPTURE(idle, probe_no_ipad, Program::probe, false)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(idle, probe_ipad_linked, Program::probe, true)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(idle, vellox_no_ipad, Program::vellox, false)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(idle, vellox_ipad_unpaired, Program::vellox, true)
    ->Iterations(1)
    ->UseManualTime();

BENCHMARK_MAIN();
