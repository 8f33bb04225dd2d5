// Sealing and opening one video slice message of 1,200 bytes on the cable's video channel: the
// slice message (8-byte header, 48 bytes of fields, the data) goes inside a sealed message with
// its counter and tag, and is opened and read back on the other side.
#include <benchmark/benchmark.h>

#include <vector>

#include "DisplayCore/VideoChannelCodec.h"
#include "DisplayCore/VideoSecurity.h"

using namespace vellox::display;

namespace {

constexpr std::size_t sliceBytes = 1200;

VideoSecurity security() {
    vellox::platform::crypto::SymmetricKey key;
    key.bytes.fill(0x5A);
    VideoProofs proofs{*VideoProof::make(std::vector<uint8_t>(16, 1)),
                       *VideoProof::make(std::vector<uint8_t>(16, 2))};
    return VideoSecurity::cable(key, 7, proofs);
}

std::vector<uint8_t> sliceMessage() {
    return VideoMessage{VideoSlice::make(1, false, 0, 1, sliceBytes, 1, 2, 3, 4,
                                         std::vector<uint8_t>(sliceBytes, 0x42))}
        .encoded();
}

void sealSlice(benchmark::State& state) {
    VideoCipher mac = *VideoCipher::make(security(), true);
    const std::vector<uint8_t> message = sliceMessage();
    for (auto _ : state) {
        auto sealed = mac.seal(message);
        benchmark::DoNotOptimize(sealed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(sealSlice);

void sealThenOpenSlice(benchmark::State& state) {
    const VideoSecurity keys = security();
    VideoCipher mac = *VideoCipher::make(keys, true);
    VideoCipher iPad = *VideoCipher::make(keys, false);
    const std::vector<uint8_t> message = sliceMessage();
    for (auto _ : state) {
        const std::vector<uint8_t> wire = mac.seal(message);
        const auto header = VideoChannelCodec::decodeHeader(wire);
        const auto sealed = std::get<SealedMessage>(
            VideoChannelCodec::decodePayload(header.kind, std::span(wire).subspan(8)).value);
        auto opened = iPad.open(sealed);
        auto slice =
            VideoChannelCodec::decode(std::get<std::vector<uint8_t>>(opened), VideoPeer::iPad);
        benchmark::DoNotOptimize(slice);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(sealThenOpenSlice);

}  // namespace

BENCHMARK_MAIN();
