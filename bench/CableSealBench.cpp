// Sealing and opening one cable frame of 288 bytes (the largest a link frame carries): 268 bytes
// of payload, the 4-byte counter and the 16-byte tag.
#include "VelloxLink/UsbFrameSeal.h"

#include <benchmark/benchmark.h>

#include <vector>

using vellox::link::UsbFrameSeal;

namespace {

constexpr std::size_t frameBytes = 288;
constexpr std::size_t payloadBytes = frameBytes - UsbFrameSeal::overhead;

// One fill byte makes both the sending and the receiving key, so two seals made with the same fill
// can open each other's frames without any key exchange.
UsbFrameSeal sealWithKey(uint8_t fill) {
    UsbFrameSeal seal;
    seal.sendKey.bytes.fill(fill);
    seal.receiveKey.bytes.fill(fill);
    return seal;
}

void sealFrame(benchmark::State& state) {
    UsbFrameSeal sender = sealWithKey(0x5A);
    std::vector<uint8_t> payload(payloadBytes, 0x42);
    // The sender lives outside the loop, so its state carries over from one frame to the next,
    // while the payload is built once and its allocation stays out of the timing.
    for (auto _ : state) {
        auto frame = sender.seal(payload);
        benchmark::DoNotOptimize(frame);
    }
    // Counts whole frames, not payload: 1000 iterations are reported as 288,000 bytes, though
    // 268,000 were payload.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameBytes));
}
BENCHMARK(sealFrame);

void openFrame(benchmark::State& state) {
    UsbFrameSeal sender = sealWithKey(0x5A);
    UsbFrameSeal receiver = sealWithKey(0x5A);
    // Sealed once, ahead of the loop, so that only opening is timed. It is a fresh sender's first
    // frame, which is why the receiver's count goes back to 0 for it.
    std::vector<uint8_t> frame = *sender.seal(std::vector<uint8_t>(payloadBytes, 0x42));
    for (auto _ : state) {
        receiver.received = 0;  // the same frame, expected again
        auto payload = receiver.open(frame);
        benchmark::DoNotOptimize(payload);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameBytes));
}
BENCHMARK(openFrame);

void sealThenOpen(benchmark::State& state) {
    UsbFrameSeal sender = sealWithKey(0x5A);
    UsbFrameSeal receiver = sealWithKey(0x5A);
    std::vector<uint8_t> payload(payloadBytes, 0x42);
    // No count is reset here, unlike in openFrame: each pass seals one new frame and opens it at
    // once, so the two seals advance in step.
    for (auto _ : state) {
        auto frame = sender.seal(payload);
        auto opened = receiver.open(*frame);
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(sealThenOpen);

}  // namespace

BENCHMARK_MAIN();
