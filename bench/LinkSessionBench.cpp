// Throughput of the cable link layer on the receiver queue: cutting a tunnel's bytes into frames
// and payloads, framing outgoing payloads, and reading the messages the pen input core sees most.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "LinkFraming/LinkSession.h"
#include "LinkFraming/ScrollGesture.h"
#include "PenInputCore/SpikeCommand.h"

using namespace vellox::framing;
using vellox::probe::SpikeCommand;

namespace {

// An iPad's stream: its hello, then pen-packet-sized frames with a keepalive every 16 frames.
std::vector<uint8_t> penStream(std::size_t frames) {
    auto stream = LinkSession(LinkHello::Role::iPad, std::nullopt, 0).helloFrame();
    std::vector<uint8_t> packet(36, 0x5A);
    packet[0] = '0';
    auto keepalive = LinkKeepalive::bytes();
    for (std::size_t i = 0; i < frames; ++i) {
        // Counting from 0, frames 15, 31 and so on carry the keepalive, so 4096 frames hold 256
        // keepalives and 3840 packets. The span views the packet without copying it.
        auto frame = *LinkFrame::wrap(i % 16 == 15 ? keepalive : std::span<const uint8_t>(packet));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

void BM_LinkSessionReceive(benchmark::State& state) {
    const auto stream = penStream(4096);
    const auto chunk = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        // The stream opens with a hello, so each pass needs a new session; building it is part of
        // the measured time.
        LinkSession session(LinkHello::Role::mac, std::nullopt, 0);
        std::size_t payloads = 0;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            // The last piece may be shorter: 4000 bytes in chunks of 1500 would go in as 1500,
            // 1500 and 1000. The offset is also receive's second argument, so that value rises
            // from call to call.
            auto n = std::min(chunk, stream.size() - at);
            payloads += session.receive(std::span(stream).subspan(at, n), at).size();
        }
        benchmark::DoNotOptimize(payloads);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
// The packets alone come to 138,240 bytes, so even the largest chunk takes at least three calls,
// while a chunk of 1 makes one call per byte.
BENCHMARK(BM_LinkSessionReceive)->Arg(1)->Arg(38)->Arg(1500)->Arg(65536);

void BM_LinkFrameWrap(benchmark::State& state) {
    std::vector<uint8_t> payload(36, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(LinkFrame::wrap(payload));
}
BENCHMARK(BM_LinkFrameWrap);

void BM_ScrollGestureDecode(benchmark::State& state) {
    // Encoded once before the loop, so only decoding is timed.
    auto bytes =
        ScrollGesture(ScrollGesture::Phase::changed, 7, 99, 0.1, -0.2, 0, 0, 0.5, 0.5).encode();
    for (auto _ : state)
        benchmark::DoNotOptimize(ScrollGesture::decode(bytes));
}
BENCHMARK(BM_ScrollGestureDecode);

void BM_CommandFrameDecode(benchmark::State& state) {
    auto keystroke =
        SpikeCommand{SpikeCommand::Keystroke{6, vellox::protocol::KeyModifiers::command}}.encode();
    auto shortcut = SpikeCommand{SpikeCommand::RunShortcut{"Resize canvas to 50%"}}.encode();
    // Argument 0 picks the keystroke, 1 the shortcut with its text; the reference avoids a copy.
    const auto& bytes = state.range(0) == 0 ? keystroke : shortcut;
    for (auto _ : state)
        benchmark::DoNotOptimize(SpikeCommand::decode(bytes));
}
BENCHMARK(BM_CommandFrameDecode)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
