// How often an idle receiver wakes and how much CPU it takes: `tablet-probe receive --usb` and
// `vellox`, each on a private Xvfb and with private data folders, with no iPad and with the
// simulated iPad on the cable (paired through the probe, linked, not drawing). Over the window (30
// s, or IDLE_BENCH_SECONDS) it counts the context switches of every thread (voluntary and not, from
// /proc/PID/task/*/status, read every 100 ms so that threads ending meanwhile count too) and the
// CPU time (utime + stime of /proc/PID/stat), and reports wakeups/s and CPU ms/s, and the own
// wakeups/s of the receiver's queue thread and of the thread that posts through XTest
// ("vellox.posting", where it has that name). Beside them, the same of the X server in the same
// window (x_server_*): what the program makes it do (its repaints, its replies, XTest's checks)
// costs the computer as much as the program's own work, and a private Xvfb with no program on it
// (x_server_alone) is what it does by itself. IDLE_BENCH_BUILD=<build tree> measures another
// build's programs. vellox runs as on its first start: its welcome window and, with no tray on the
// private Xvfb, its panel are shown, and their "waiting" dots pulse while no iPad is linked. Each
// case's label says how input would be posted: without a writable /dev/uinput the right to post
// comes from XTest, which the probe asks again every half second.
#include <benchmark/benchmark.h>

#include "bench/ProgramRun.h"

#include <unistd.h>

namespace {

using namespace vellox::programbench;

std::chrono::seconds window() {
    const char* text = std::getenv("IDLE_BENCH_SECONDS");
    return std::chrono::seconds(text ? std::max(1, std::atoi(text)) : 30);
}

enum class Program { none, probe, vellox };

// The goals of `vellox` asleep with no iPad, its windows shown: the whole program, and its
// receiver's thread; and of the probe asleep with no iPad, which shows no window: the whole
// program, as a tray program that runs all day on a laptop should.
constexpr double wakeupsGoal = 15;
constexpr double receiverWakeupsGoal = 1;
constexpr double probeWakeupsGoal = 1;

void idle(benchmark::State& state, Program program, bool withIPad) {
    std::string why;
    auto session = PrivateSession::start(why);
    if (!session) {
        state.SkipWithError(("no Xvfb: " + why).c_str());
        return;
    }
    std::unique_ptr<Child> sim;
    if (withIPad) {
        sim = startSimulatedIPad(*session, why);
        if (!sim || !pairThroughProbe(*session, *sim, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        if (program == Program::vellox) handProbeTrustToProgram(*session);
    } else {
        session->env.push_back("USBMUXD_SOCKET_ADDRESS=UNIX:" +
                               (session->home / "no-usbmuxd").string());
    }
    std::unique_ptr<Child> receiver;
    if (program != Program::none) {
        const std::vector<std::string> argv =
            program == Program::probe
                ? std::vector<std::string>{besideBench("tools/tablet-probe/tablet-probe"),
                                           "receive", "--usb"}
                : std::vector<std::string>{besideBench("app/vellox")};
        receiver = std::make_unique<Child>(argv, session->env);
        const std::regex started(program == Program::probe ? "watching usbmuxd"
                                                           : "vellox: running");
        if (!receiver->waitFor(started, 20s)) {
            state.SkipWithError(("did not start: " + receiver->printed).c_str());
            return;
        }
        if (sim && !plugAndLink(*sim, 40s)) {
            state.SkipWithError("the simulated iPad did not link");
            return;
        }
        std::this_thread::sleep_for(2s);  // let start-up work settle
        state.SetLabel(access("/dev/uinput", W_OK) == 0 ? "posting through uinput"
                                                        : "posting through XTest (no /dev/uinput)");
    }
    for (auto _ : state) {
        // Threads may end within the window (Qt's idle workers do after 30 s): what they did in
        // it still counts.
        std::vector<pid_t> watched{session->xServer()};
        if (receiver) watched.push_back(receiver->pid);
        const auto began = std::chrono::steady_clock::now();
        const std::vector<Usage> over = usageOver(watched, window());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.SetIterationTime(seconds);
        state.counters["x_server_wakeups_per_s"] = over[0].switches / seconds;
        state.counters["x_server_cpu_ms_per_s"] = over[0].cpuMs / seconds;
        if (!receiver) continue;
        state.counters["wakeups_per_s"] = over[1].switches / seconds;
        state.counters["receiver_thread_wakeups_per_s"] = over[1].receiverSwitches / seconds;
        state.counters["posting_thread_wakeups_per_s"] = over[1].postingSwitches / seconds;
        state.counters["cpu_ms_per_s"] = over[1].cpuMs / seconds;
        if (program == Program::vellox && !withIPad) {
            state.counters["goal_wakeups_per_s"] = wakeupsGoal;
            state.counters["goal_receiver_thread_wakeups_per_s"] = receiverWakeupsGoal;
        }
        if (program == Program::probe && !withIPad)
            state.counters["goal_wakeups_per_s"] = probeWakeupsGoal;
        // The program and what it makes the X server do, together.
        state.counters["with_x_server_wakeups_per_s"] =
            (over[0].switches + over[1].switches) / seconds;
        state.counters["with_x_server_cpu_ms_per_s"] = (over[0].cpuMs + over[1].cpuMs) / seconds;
    }
}

}  // namespace

BENCHMARK_CAPTURE(idle, x_server_alone, Program::none, false)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(idle, probe_no_ipad, Program::probe, false)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(idle, probe_ipad_linked, Program::probe, true)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(idle, vellox_no_ipad, Program::vellox, false)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(idle, vellox_ipad_linked, Program::vellox, true)->Iterations(1)->UseManualTime();

BENCHMARK_MAIN();
