// What scrolling and typing cost the receiver queue, with a sink that posts nothing, so only our
// own work is measured: one momentum step, one changed scroll message, splitting a typed text into
// strokes, and one typing step of four strokes.
#include "LinkFraming/ScrollGesture.h"
#include "PenInputCore/ScrollOutput.h"
#include "PenInputCore/TabletEventSink.h"
#include "PenInputCore/TextTyper.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

using namespace vellox;
using probe::ScrollOutput;
using Phase = framing::ScrollGesture::Phase;

namespace {

constexpr uint64_t ms = 1'000'000;

class NullSink final : public probe::TabletEventSink {
public:
    probe::SinkResult post(const probe::ProbeEvent&) override { return posted(); }
    std::optional<probe::ScreenPoint> pointerLocation() override { return std::nullopt; }
    probe::SinkResult post(const probe::SyntheticInput&) override { return posted(); }
    std::optional<protocol::KeyModifiers> heldModifiers() override {
        return protocol::KeyModifiers{};
    }
    probe::SinkResult type(const probe::TypingStroke& stroke) override {
        benchmark::DoNotOptimize(&stroke);
        return posted();
    }
    probe::SinkResult scroll(const probe::ScrollWheelInput& input) override {
        benchmark::DoNotOptimize(&input);
        return posted();
    }

private:
    probe::SinkResult posted() {
        ++count;
        return probe::SinkResult::posted;
    }
    uint64_t count = 0;
};

framing::ScrollGesture gesture(Phase phase, uint32_t sequence, double dx, double vx) {
    return framing::ScrollGesture(phase, 1, sequence, dx, dx / 2, vx, vx / 2, 0.5, 0.5);
}

// Whole momentum phases after a fast flick (about 2.8 s, 330 steps each), per step.
void BM_MomentumStep(benchmark::State& state) {
    NullSink sink;
    ScrollOutput output;
    uint32_t sequence = 0;
    uint64_t now = 1'000 * ms;
    int64_t steps = 0;
    for (auto _ : state) {
        if (!output.isInMomentum()) {
            // A new gesture every begin window keeps the begin limit out of the way.
            now += 1'000 * ms;
            output.handle(gesture(Phase::began, ++sequence, 0, 0), probe::ScreenPoint{640, 400},
                          {1440, 900}, now, sink);
            output.handle(gesture(Phase::ended, ++sequence, 0, 2.0), std::nullopt, {}, now, sink);
        }
        now = *output.nextMomentumAt();
        benchmark::DoNotOptimize(output.stepMomentum(now, sink));
        ++steps;
    }
    state.SetItemsProcessed(steps);
}
BENCHMARK(BM_MomentumStep);

// A changed message every 4 ms of a long gesture, posting each time.
void BM_ScrollChanged(benchmark::State& state) {
    NullSink sink;
    ScrollOutput output;
    uint32_t sequence = 0;
    uint64_t now = 1'000 * ms;
    output.handle(gesture(Phase::began, ++sequence, 0, 0), probe::ScreenPoint{640, 400},
                  {1440, 900}, now, sink);
    for (auto _ : state) {
        now += 4 * ms;
        benchmark::DoNotOptimize(output.handle(gesture(Phase::changed, ++sequence, 0.01, 0),
                                               std::nullopt, {}, now, sink));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScrollChanged);

// A longest typed text with accents, emoji, a flag and a line break.
std::string sampleText() {
    std::string text;
    const std::string piece = "Cafe\u0301 \U0001F600 na\u00EFve\n\U0001F1EB\U0001F1F7 ok ";
    while (text.size() + piece.size() <= 246)
        text += piece;
    return text;
}

void BM_SplitIntoStrokes(benchmark::State& state) {
    const std::string text = sampleText();
    for (auto _ : state)
        benchmark::DoNotOptimize(probe::TypingStroke::strokes(text, true, 1));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SplitIntoStrokes);

// One paced step of four strokes; the text is queued again (untimed) whenever it is done.
void BM_TypingStep(benchmark::State& state) {
    const std::string text = sampleText();
    probe::TextTyper::Limits limits;
    limits.minIntervalNanos = 0;
    limits.maxPerWindow = INT64_MAX;
    probe::TextTyper typer(limits);
    NullSink sink;
    uint64_t now = 1'000 * ms;
    uint16_t id = 0;
    for (auto _ : state) {
        if (!typer.isBusy()) {
            state.PauseTiming();
            typer.enqueue(++id, text, false, now);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(typer.step(now, sink));
        now += limits.stepIntervalNanos;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TypingStep);

}  // namespace

BENCHMARK_MAIN();
