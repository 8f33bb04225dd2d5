// The `vellox` program itself, on a private Xvfb with private data folders: the time from exec to
// its panel's window being mapped (watched on the X server), its resident memory once idle, and
// after drawing through the simulated iPad on the cable for VELLOX_BENCH_DRAW_MINUTES (10 by
// default; fractions allowed), ten strokes a second, reporting the growth.
// VELLOX_BENCH_STROKE_GAP_MS sets the time from one stroke's start to the next (100 by default); 0
// sends them back to back, each as soon as the iPad has sent the last, to show the program holds
// its memory when it is given more than it can show. The iPad is paired through tablet-probe first
// and that trust handed to the program.
#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include "bench/ProgramRun.h"

namespace {

using namespace vellox::programbench;

// Whether a top-level window with this name is mapped and viewable on the display.
class WindowWatch {
public:
    explicit WindowWatch(const std::string& display)
        : connection(xcb_connect(display.c_str(), nullptr)) {}
    ~WindowWatch() { xcb_disconnect(connection); }

    bool viewable(const std::string& name) {
        if (xcb_connection_has_error(connection)) return false;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
        if (!tree) return false;
        bool found = false;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            auto* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr);
            const bool mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (!mapped) continue;
            auto* title =
                xcb_get_property_reply(connection,
                                       xcb_get_property(connection, 0, children[i],
                                                        XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256),
                                       nullptr);
            if (title) {
                const std::string text(
                    static_cast<const char*>(xcb_get_property_value(title)),
                    static_cast<std::size_t>(xcb_get_property_value_length(title)));
                found = text == name;
            }
            free(title);
        }
        free(tree);
        return found;
    }

private:
    xcb_connection_t* connection;
};

double drawMinutes() {
    const char* text = std::getenv("VELLOX_BENCH_DRAW_MINUTES");
    return text ? std::max(0.0, std::atof(text)) : 10.0;
}

std::chrono::milliseconds strokeGap() {
    const char* text = std::getenv("VELLOX_BENCH_STROKE_GAP_MS");
    return std::chrono::milliseconds(text ? std::max(0, std::atoi(text)) : 100);
}

void program(benchmark::State& state) {
    std::string why;
    auto session = PrivateSession::start(why);
    if (!session) {
        state.SkipWithError(("no Xvfb: " + why).c_str());
        return;
    }
    auto sim = startSimulatedIPad(*session, why);
    if (!sim || !pairThroughProbe(*session, *sim, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    handProbeTrustToProgram(*session);
    WindowWatch watch(session->display());

    for (auto _ : state) {
        // The panel is the window titled with the app's name; with no tray on this server it
        // opens as a window at start.
        const auto began = std::chrono::steady_clock::now();
        Child vellox({besideBench("app/vellox")}, session->env);
        bool shown = false;
        while (!shown && std::chrono::steady_clock::now() - began < 30s) {
            shown = watch.viewable("Stylora");
            if (!shown) std::this_thread::sleep_for(2ms);
        }
        const double startMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                .count();
        if (!shown) {
            state.SkipWithError("the panel was never shown");
            return;
        }
        state.SetIterationTime(startMs / 1000);
        state.counters["start_to_panel_ms"] = startMs;

        std::this_thread::sleep_for(10s);  // settled
        const double idleKiB = residentKiB(vellox.pid);
        state.counters["rss_idle_MiB"] = idleKiB / 1024;

        if (!plugAndLink(*sim, 40s)) {
            state.SkipWithError("the simulated iPad did not link");
            return;
        }
        const auto drawFrom = std::chrono::steady_clock::now();
        const auto drawUntil = drawFrom + std::chrono::duration<double>(drawMinutes() * 60);
        // Ten strokes of 24 contact samples a second by default: about a 240 Hz pencil drawing
        // without a pause.
        const auto gap = strokeGap();
        int strokes = 0;
        double peakKiB = idleKiB;
        auto next = drawFrom;
        while (next < drawUntil) {
            std::this_thread::sleep_until(next);
            next = gap.count() > 0 ? next + gap : std::chrono::steady_clock::now();
            const std::size_t from = sim->printed.size();
            sim->line("stroke");
            if (!sim->waitFor(std::regex("ok|failed"), 10s, from)) break;
            ++strokes;
            if (strokes % 16 == 0) peakKiB = std::max(peakKiB, residentKiB(vellox.pid));
        }
        const double drawnSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - drawFrom).count();
        peakKiB = std::max(peakKiB, residentKiB(vellox.pid));
        std::this_thread::sleep_for(5s);  // the last stroke's work done
        const double drawnKiB = residentKiB(vellox.pid);
        state.counters["strokes"] = strokes;
        state.counters["strokes_per_s"] = strokes / std::max(drawnSeconds, 1e-9);
        state.counters["rss_peak_drawing_MiB"] = std::max(peakKiB, drawnKiB) / 1024;
        state.counters["rss_after_drawing_MiB"] = drawnKiB / 1024;
        state.counters["rss_growth_MiB"] = (drawnKiB - idleKiB) / 1024;
    }
}

}  // namespace

BENCHMARK(program)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
