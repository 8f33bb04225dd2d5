// The pen's road as the user's pen takes it, ending at a real X server: the receiver programs
// themselves (`tablet-probe receive`, and `vellox` on each route) posting through XTest into an
// Xvfb of their own, while a listener on that server notes when each motion arrives. The simulated
// iPad (in this process) draws two strokes of 5 s at the Pencil's 240 Hz (PacedStroke: 1,200
// moving samples each) on the cable (through the usbmuxd double) or on Wi-Fi (QUIC on loopback).
// The probe pairs as a user pairs it: on the cable with the cable code typed at it, on Wi-Fi
// (`--wifi --pair`) with the pairing code it prints typed on the iPad; `vellox` starts with the
// iPad already trusted.
//
// Only the program's own road is judged: the X server, the listener and the iPad's thread run at
// SCHED_FIFO on CPUs of their own, the program (all its threads) on two others, where a busy
// desktop runs its busy loops (`sh -c 'while :; do :; done'` at normal priority, 8 of them, more
// than the program's CPUs, as a compile would). Where SCHED_FIFO is refused the case's label says
// so. The program raises its own threads as it does on a desktop (scripts/bench starts
// RealtimeKit for the run).
//
// Per case, over both strokes: the gaps between the motions' arrivals at the listener (within a
// stroke) at p50, p99 and max against the pace (4.17 ms), the share of gaps over two periods, the
// samples that never arrived (every sample of a stroke moves the pointer to a place of its own but
// the first contact, which presses where the hover came, and the lift and leaving: the places
// expected minus the places the motions reached), the pen datagrams the Wi-Fi link dropped as
// late (from the program's "Wi-Fi link:" line as the iPad disconnects: late, and filled too late),
// and the samples the program said were held up and not drawn. Goals: p99 at most 1.5 times the
// pace, at most 0.5 % of gaps over two periods, no sample lost or dropped.
//
// Beside them, the floor (floor_*): the same gaps of the road without the program, measured after
// each stroke on the same desktop, busy loops and all: the iPad's side sends at the pace, a thread
// at the pen's priority on the program's CPUs reads each sample and posts one XTest motion for it,
// waiting for no answer. And the machine's own (machine_*): the gaps of a real-time thread on the
// program's CPUs that wakes at the pace while the program draws. On a virtual machine whose host
// is busy even real-time threads are held up now and then (a load of 25 on 8 CPUs held them up to
// 100 ms), so the floor says how much of a figure was the machine's; compare builds side by side
// in one run (below), several times (--benchmark_repetitions=3
// --benchmark_enable_random_interleaving=true), on a machine as quiet as can be had.
//
// Environment: PEN_ROAD_BENCH_BUILDS=<build tree>[:<build tree>…] runs each case for the programs
// of each tree in turn (its name says whose), for side-by-side figures of two commits in one run
// (default: this bench's own tree); PEN_ROAD_BENCH_STROKES (2) and PEN_ROAD_BENCH_SECONDS (5)
// lengthen the drawing; PEN_ROAD_BENCH_BUSY_LOOPS (8); PEN_ROAD_BENCH_CPUS=a,b picks the program's
// CPUs (default: the last two this bench may use); PEN_ROAD_BENCH_DUMP=<file> writes every
// motion's arrival and every wake-up of the machine's thread to <file>.<case>.<build>, to see
// when the gaps came; PEN_ROAD_BENCH_VERBOSE=1 prints what the program said.
#include <benchmark/benchmark.h>

#include "bench/ProgramRun.h"
#include "bench/XServerRoad.h"
#include "bench/support/VelloxProcess.h"

#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/NgtcpQuicTransport.h"
#include "TestSupport/FakeUsbmuxd.h"
#include "TestSupport/SimulatedIPad.h"
#include "TestSupport/SimulatedWifiIPad.h"

#include <netinet/in.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>

namespace {

using namespace vellox;
using namespace vellox::programbench;
using Route = bench::VelloxProcess::Route;
using namespace vellox::xserverroad;

constexpr double paceMs = 1000.0 / 240;
const std::string macName = "Bench Mac";
int envNumber(const char* name, int fallback, int low) {
    const char* text = std::getenv(name);
    return text && *text ? std::max(low, std::atoi(text)) : fallback;
}

// The simulated iPad on one route, on a queue thread of its own raised with the other helpers.
class IPad {
public:
    IPad(Route route, const Cpus& cpus) : route(route) {
        queue.runSync([&] {
            raised_ = raiseTask(0, cpus.others);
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
            wifi.reset();
            cable.reset();
            usbmuxd.reset();
        });
    }
    IPad(const IPad&) = delete;
    IPad& operator=(const IPad&) = delete;

    bool raised() const { return raised_; }
    link::PeerFingerprint fingerprint() {
        std::optional<link::PeerFingerprint> found;
        queue.runSync([&] { found = cable ? cable->fingerprint() : wifi->fingerprint(); });
        return *found;
    }
    std::string usbmuxdSocket() { return usbmuxd ? usbmuxd->socketPath() : std::string(); }
    bool established() {
        return at<bool>([&] { return cable ? cable->isEstablished() : wifi->isEstablished(); });
    }
    bool waitEstablished(std::chrono::seconds limit) {
        return bench::waitFor([&] { return established(); }, limit);
    }
    bool draw(int64_t seconds) {
        return at<bool>([&] { return cable ? cable->draw(seconds) : wifi->draw(seconds); });
    }
    bool drawing() {
        return at<bool>([&] { return cable ? cable->isDrawing() : wifi->isDrawing(); });
    }
    // Samples of the last stroke handed to the link, and its contacts (the motions it makes).
    std::size_t drawn() {
        return at<std::size_t>(
            [&] { return cable ? cable->drawnSamples() : wifi->drawnSamples(); });
    }

    template <typename T> T at(const std::function<T()>& step) {
        T result{};
        queue.runSync([&] { result = step(); });
        return result;
    }
    void run(const std::function<void()>& step) { queue.runSync(step); }

    Route route;
    platform::AsioSerialQueue queue{"bench.ipad"};
    std::unique_ptr<usb::FakeUsbmuxd> usbmuxd;
    std::unique_ptr<ipadsim::SimulatedIPad> cable;
    std::unique_ptr<ipadsim::SimulatedWifiIPad> wifi;

private:
    bool raised_ = false;
};

enum class Program { probe, vellox };

struct Case {
    Program program;
    Route route;
    bool busy;

    std::string name() const {
        return std::string(program == Program::probe ? "probe" : "vellox") + "_" +
               (route == Route::cable ? "cable" : "wifi") + "_" + (busy ? "busy" : "quiet");
    }
};

// Whatever receives: the probe through its pipes, or `vellox` with its log in its home.
struct Receiver {
    std::unique_ptr<Child> probe;
    std::unique_ptr<bench::VelloxProcess> vellox;

    // The probe's output is read as it prints, so that it never waits on a full pipe; `vellox`
    // writes its own to a file.
    void drain() {
        if (probe) probe->drain();
    }
    std::string printed() {
        if (probe) {
            probe->drain();
            return probe->printed;
        }
        return vellox->printed();
    }
};

// The first whole number the pattern's first group matched in each line, added up.
uint64_t sumOf(const std::string& text, const std::regex& pattern) {
    uint64_t sum = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it)
        sum += std::stoull((*it)[1].str());
    return sum;
}

double percentileOf(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const double rank = share * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(std::floor(rank));
    const auto high = std::min(values.size() - 1, low + 1);
    return values[low] + (values[high] - values[low]) * (rank - static_cast<double>(low));
}

// Links the probe to the iPad as a user pairs them; what failed, or nothing.
std::optional<std::string> pairProbe(Child& probe, IPad& iPad) {
    if (iPad.route == Route::cable) {
        if (!probe.waitFor(std::regex("watching usbmuxd"), 20s))
            return "tablet-probe did not start: " + probe.printed;
        iPad.run([&] { iPad.cable->plugIn(); });
        const auto code = probe.waitFor(std::regex("cable code ([0-9A-F-]{19})"), 20s);
        if (!code) return "no Pair offer from tablet-probe: " + probe.printed;
        probe.line((*code)[1].str());
        // The iPad offers Pair once the computer has proved itself.
        if (!bench::waitFor([&] { return iPad.at<bool>([&] { return iPad.cable->pair(); }); }, 10s))
            return "the simulated iPad could not choose Pair";
    } else {
        const auto port = probe.waitFor(std::regex("listening on port ([0-9]+)"), 20s);
        const auto code = probe.waitFor(std::regex("pairing code ([0-9A-Z]{5}-[0-9A-Z]{5})"), 20s);
        if (!port || !code) return "no pairing offer from tablet-probe: " + probe.printed;
        const ipadsim::SimulatedWifiIPad::Mac mac{
            "127.0.0.1", static_cast<uint16_t>(std::stoi((*port)[1].str())), macName};
        const std::string typed = (*code)[1].str();
        if (!iPad.at<bool>([&] { return iPad.wifi->pairWithCode(typed, mac); }))
            return "the simulated iPad did not take the code " + typed;
    }
    if (!iPad.waitEstablished(40s))
        return "the simulated iPad did not link to tablet-probe: " + probe.printed;
    return std::nullopt;
}

std::optional<std::string> linkVellox(bench::VelloxProcess& vellox, IPad& iPad) {
    if (vellox.pid <= 0 || !vellox.mac) return "vellox did not start";
    std::optional<uint16_t> port;
    if (iPad.route == Route::wifi && !(port = vellox.port())) return "vellox listens on no port";
    iPad.run([&] {
        if (iPad.cable) {
            iPad.cable->trustMac(*vellox.mac, vellox.name);
            iPad.cable->plugIn();
        } else {
            iPad.wifi->trustMac(*vellox.mac, vellox.name);
            (void)iPad.wifi->dial(ipadsim::SimulatedWifiIPad::Mac{"127.0.0.1", *port, vellox.name});
        }
    });
    if (!iPad.waitEstablished(30s))
        return "the simulated iPad did not link to vellox: " + vellox.printed();
    return std::nullopt;
}

void penRoad(benchmark::State& state, BuildTree build, Case c) {
    // With /dev/uinput open to them the programs post through it, to the kernel's input devices,
    // which an Xvfb never reads.
    if (access("/dev/uinput", W_OK) == 0) {
        state.SkipWithError("/dev/uinput is writable here: the programs would post through uinput, "
                            "which this Xvfb never sees (run where it is absent or not writable)");
        return;
    }
    const Cpus cpus = chooseCpus();
    const int strokes = envNumber("PEN_ROAD_BENCH_STROKES", 2, 1);
    const int seconds = envNumber("PEN_ROAD_BENCH_SECONDS", 5, 1);
    std::string why;
    // A screen wide enough that every sample of a stroke moves the pointer by a pixel or more.
    auto session = PrivateSession::start(why, 3840, 2160);
    if (!session) {
        state.SkipWithError(("no Xvfb: " + why).c_str());
        return;
    }
    bool helpersRaised = raiseProcess(session->xServer(), cpus.others);
    auto listener = MotionListener::start(session->display(), cpus, why);
    if (!listener) {
        state.SkipWithError(why.c_str());
        return;
    }
    helpersRaised = listener->raised() && helpersRaised;
    IPad iPad(c.route, cpus);
    helpersRaised = iPad.raised() && helpersRaised;

    Receiver receiver;
    if (c.program == Program::probe) {
        std::vector<std::string> env = session->env;
        env.push_back("USBMUXD_SOCKET_ADDRESS=UNIX:" +
                      (c.route == Route::cable ? iPad.usbmuxdSocket()
                                               : (session->home / "no-usbmuxd").string()));
        std::vector<std::string> argv{(build.tree / "tools/tablet-probe/tablet-probe").string(),
                                      "receive"};
        if (c.route == Route::cable)
            argv.push_back("--usb");
        else
            argv.insert(argv.end(), {"--wifi", "--pair", "--name", macName});
        receiver.probe = bornOn(cpus.program, [&] { return std::make_unique<Child>(argv, env); });
        if (const auto failed = pairProbe(*receiver.probe, iPad)) {
            state.SkipWithError(failed->c_str());
            return;
        }
        if (receiver.probe->printed.find("Posting through XTest") == std::string::npos) {
            state.SkipWithError(
                ("tablet-probe does not post through XTest: " + receiver.probe->printed).c_str());
            return;
        }
    } else {
        receiver.vellox = bornOn(cpus.program, [&] {
            return std::make_unique<bench::VelloxProcess>(
                session->display(), iPad.fingerprint(), c.route, iPad.usbmuxdSocket(), "offscreen",
                (build.tree / "app/vellox").string(),
                std::vector<std::string>{"VELLOX_LOG_DEBUG=1", "VELLOX_LOG_PRIVATE=1"});
        });
        if (const auto failed = linkVellox(*receiver.vellox, iPad)) {
            state.SkipWithError(failed->c_str());
            return;
        }
    }
    std::this_thread::sleep_for(1s);  // the link's first exchanges settle

    const int loops = c.busy ? envNumber("PEN_ROAD_BENCH_BUSY_LOOPS", 8, 1) : 0;
    std::vector<double> gaps;
    std::size_t expected = 0, arrived = 0, reached = 0, sent = 0;
    std::vector<double> floorGaps, machineGaps;
    bool tickerRaised = false;
    double drawingSeconds = 0;
    for (auto _ : state) {
        auto busy = loops > 0 ? std::make_unique<BusyLoops>(loops, cpus.program) : nullptr;
        if (busy) std::this_thread::sleep_for(500ms);
        PaceTicker ticker(cpus.program);
        for (int stroke = 0; stroke < strokes; ++stroke) {
            const std::size_t from = listener->count();
            const uint64_t began = monotonicNanos();
            if (!iPad.draw(seconds)) {
                state.SkipWithError("the simulated iPad could not draw");
                return;
            }
            while (iPad.drawing()) {
                std::this_thread::sleep_for(20ms);
                receiver.drain();
            }
            drawingSeconds += static_cast<double>(monotonicNanos() - began) / 1e9;
            // What is still on its way arrives within this stroke: until 300 ms pass without a
            // motion, at most 3 s.
            const uint64_t waitedFrom = monotonicNanos();
            while (monotonicNanos() - std::max(waitedFrom, listener->lastAt()) < 300'000'000 &&
                   monotonicNanos() - waitedFrom < 3'000'000'000) {
                std::this_thread::sleep_for(20ms);
                receiver.drain();
            }
            const std::size_t drawn = iPad.drawn();
            sent += drawn;
            // The hover and every contact but the first move the pointer; the lift and the
            // leaving stay where the last contact was.
            expected += drawn >= 3 ? drawn - 3 : 0;
            const auto all = listener->taken();
            arrived += all.size() - from;
            // Each sample moves the pointer to a place of its own: the places reached are the
            // samples that arrived, whatever else moved the pointer again meanwhile.
            std::set<std::pair<int16_t, int16_t>> places;
            for (std::size_t i = from; i < all.size(); ++i)
                places.insert({all[i].x, all[i].y});
            reached += places.size();
            for (std::size_t i = from + 1; i < all.size(); ++i)
                gaps.push_back(static_cast<double>(all[i].at - all[i - 1].at) / 1e6);
            std::this_thread::sleep_for(200ms);
            // Half a stroke of the floor, while the program waits between strokes.
            const std::size_t floorFrom = listener->count();
            if (!FloorRoad::run(session->display(), c.route, cpus, seconds * 120, why)) {
                state.SkipWithError(why.c_str());
                return;
            }
            std::this_thread::sleep_for(100ms);
            const auto floor = listener->taken();
            for (std::size_t i = floorFrom + 1; i < floor.size(); ++i)
                floorGaps.push_back(static_cast<double>(floor[i].at - floor[i - 1].at) / 1e6);
            std::this_thread::sleep_for(200ms);
        }
        state.SetIterationTime(drawingSeconds);
        machineGaps = ticker.stop();
        tickerRaised = ticker.raised;
        // Every arrival and every wake-up of the floor's thread, for a look at when the gaps came.
        if (const char* dump = std::getenv("PEN_ROAD_BENCH_DUMP"); dump && *dump) {
            std::ofstream out(std::string(dump) + "." + c.name() + "." + build.tag);
            for (const auto& arrival : listener->taken())
                out << "motion " << arrival.at << " " << arrival.x << "\n";
            for (uint64_t at : ticker.wakes)
                out << "floor " << at << "\n";
        }
    }

    // The link's own account of the pen datagrams, said as the iPad leaves.
    std::regex linkLine("Wi-Fi link: [^\n]*");
    if (c.route == Route::wifi) {
        iPad.run([&] { iPad.wifi->disconnect(); });
        bench::waitFor([&] { return std::regex_search(receiver.printed(), linkLine); }, 5s);
    } else {
        iPad.run([&] { iPad.cable->unplug(); });
        std::this_thread::sleep_for(300ms);
    }
    const std::string printed = receiver.printed();
    std::smatch said;
    std::string linkSaid;
    if (std::regex_search(printed, said, linkLine)) linkSaid = said[0].str();

    const auto overTwoPeriods = [](const std::vector<double>& of) {
        return static_cast<double>(
            std::count_if(of.begin(), of.end(), [](double gap) { return gap > 2 * paceMs; }));
    };
    const double overTwo = overTwoPeriods(gaps);
    // The floor: the road without the program, between its strokes.
    if (!floorGaps.empty()) {
        state.counters["floor_gap_p50_ms"] = percentileOf(floorGaps, 0.50);
        state.counters["floor_gap_p99_ms"] = percentileOf(floorGaps, 0.99);
        state.counters["floor_gap_max_ms"] = *std::max_element(floorGaps.begin(), floorGaps.end());
        state.counters["floor_gaps_over_two_periods_pct"] =
            100 * overTwoPeriods(floorGaps) / static_cast<double>(floorGaps.size());
    }
    // What a real-time thread on the program's CPUs got of this machine while the program drew.
    if (!machineGaps.empty()) {
        state.counters["machine_gap_p99_ms"] = percentileOf(machineGaps, 0.99);
        state.counters["machine_gap_max_ms"] =
            *std::max_element(machineGaps.begin(), machineGaps.end());
    }
    state.counters["samples_sent"] = static_cast<double>(sent);
    state.counters["motions"] = static_cast<double>(arrived);
    state.counters["gaps"] = static_cast<double>(gaps.size());
    state.counters["gap_p50_ms"] = percentileOf(gaps, 0.50);
    state.counters["gap_p99_ms"] = percentileOf(gaps, 0.99);
    state.counters["gap_max_ms"] = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    // Each beside the pace, which the summary prints with the ratio.
    for (const char* figure : {"pace_gap_p50_ms", "pace_gap_p99_ms", "pace_gap_max_ms"})
        state.counters[figure] = paceMs;
    state.counters["goal_gap_p99_over_pace"] = 1.5;
    state.counters["gaps_over_two_periods"] = overTwo;
    state.counters["gaps_over_two_periods_pct"] =
        gaps.empty() ? 0 : 100 * overTwo / static_cast<double>(gaps.size());
    state.counters["goal_gaps_over_two_periods_pct"] = 0.5;
    state.counters["lost_samples"] =
        static_cast<double>(expected > reached ? expected - reached : 0);
    state.counters["goal_lost_samples"] = 0;
    if (c.route == Route::wifi) {
        // "… 3 late …" in the dropped row, "… 2 too late" in the filled one.
        state.counters["dropped_late_samples"] =
            static_cast<double>(sumOf(linkSaid, std::regex("[^0-9]([0-9]+) late")) +
                                sumOf(linkSaid, std::regex("([0-9]+) too late")));
        state.counters["goal_dropped_late_samples"] = 0;
        state.counters["link_lost_samples"] =
            static_cast<double>(sumOf(linkSaid, std::regex("Lost: ([0-9]+)")));
    }
    state.counters["held_up_samples"] =
        static_cast<double>(sumOf(printed, std::regex("([0-9]+) pen samples? held up")));
    state.counters["goal_held_up_samples"] = 0;
    state.counters["busy_loops"] = loops;

    std::string label = build.tree.string() + "; " + (c.busy ? "busy desktop" : "quiet") +
                        "; program on CPUs " + cpus.programText;
    if (!cpus.apart) label += " (no CPU apart for the X server, listener and iPad)";
    label += helpersRaised ? "; X server, listener and iPad at SCHED_FIFO"
                           : "; SCHED_FIFO refused: X server, listener or iPad at normal priority";
    if (linkSaid.empty() && c.route == Route::wifi) label += "; no Wi-Fi link line";
    if (!tickerRaised) label += "; SCHED_FIFO refused to the floor's threads";
    std::smatch priority;
    const std::string said2 = receiver.vellox ? receiver.vellox->priorities() : printed;
    if (std::regex_search(said2, priority, std::regex("thread priority[^\n]*")))
        label += "; " + priority[0].str();
    state.SetLabel(label);
    if (std::getenv("PEN_ROAD_BENCH_VERBOSE")) {
        std::fprintf(stderr, "%s\n%s\n", linkSaid.c_str(), printed.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::vector<Case> cases{
        {Program::probe, Route::cable, false}, {Program::probe, Route::cable, true},
        {Program::probe, Route::wifi, false},  {Program::probe, Route::wifi, true},
        {Program::vellox, Route::cable, true}, {Program::vellox, Route::wifi, true},
    };
    const auto trees = buildTrees("PEN_ROAD_BENCH_BUILDS");
    for (const Case& c : cases) {
        for (const BuildTree& build : trees) {
            const std::string name = "penRoad/" + c.name() + "/" + build.tag;
            benchmark::RegisterBenchmark(name.c_str(), penRoad, build, c)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
