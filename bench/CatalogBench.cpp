// Cutting the largest app catalog into link-sized chunks and putting it back together: the Mac
// does the first per peer that needs the catalog, the iPad the second.
#include "LinkFraming/AppCatalog.h"
#include "LinkFraming/CatalogChunk.h"
#include "LinkFraming/CatalogReassembler.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <variant>

using namespace vellox::framing;

namespace {

// A PNG start naming a 256 x 256 image, padded to the largest icon; only the header is read.
std::vector<uint8_t> largestIcon() {
    std::vector<uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0,
                                13,   'I',  'H',  'D',  'R',  0,    0,    1,    0, 0, 0,
                                1,    0,    8,    6,    0,    0,    0,    0,    0, 0, 0};
    // Growing the vector keeps the header bytes at the front and fills only what follows them.
    png.resize(AppCatalog::maxIconBytes, 0x5A);
    return png;
}

std::vector<uint8_t> largestCatalogBytes() {
    AppCatalog catalog;
    // The index keeps the ids and names distinct, and the padding shrinks as it gets longer:
    // "com.example.app0." has 17 characters and takes 111 more to reach 128, "com.example.app10."
    // has 18 and takes 110.
    for (int i = 0; i < 16; ++i) {
        std::string id = "com.example.app" + std::to_string(i) + ".";
        id += std::string(128 - id.size(), 'x');
        std::string name = "App " + std::to_string(i) + " ";
        name += std::string(64 - name.size(), 'n');
        catalog.apps.push_back({id, name, largestIcon()});
    }
    auto bytes = catalog.encode();
    // Guards the premise of every case below: if the catalog fails to encode, or a limit changes
    // so that these fields no longer add up to the maximum, the program stops rather than time a
    // smaller catalog.
    if (!bytes || bytes->size() != AppCatalog::maxEncodedBytes) std::abort();
    return *bytes;
}

void BM_SplitLargestCatalog(benchmark::State& state) {
    const auto encoded = largestCatalogBytes();
    for (auto _ : state) {
        auto chunks = CatalogChunk::split(encoded, CatalogChunk::macDataBytes);
        benchmark::DoNotOptimize(chunks.data());
    }
    // Counts the encoded catalog's own bytes, once per pass, so the rate doesn't depend on how
    // many chunks it was cut into.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(encoded.size()));
}
BENCHMARK(BM_SplitLargestCatalog)->Unit(benchmark::kMicrosecond);

void BM_ReassembleLargestCatalog(benchmark::State& state) {
    const auto encoded = largestCatalogBytes();
    const auto chunks = CatalogChunk::split(encoded, CatalogChunk::macDataBytes);
    // One reassembler serves all passes, so finishing a catalog has to leave it ready to take the
    // first chunk again.
    CatalogReassembler reassembler;
    for (auto _ : state) {
        CatalogReassembler::Outcome outcome;
        // Each push overwrites the outcome, so only the last chunk's answer is left for the check
        // below; chunks go in the order they were cut.
        for (const auto& chunk : chunks)
            outcome = reassembler.push(chunk);
        // Anything but a complete catalog after the last chunk ends the case with an error, so a
        // failed pass isn't reported as a fast one.
        if (!std::holds_alternative<CatalogReassembler::Complete>(outcome)) {
            state.SkipWithError("the catalog did not reassemble");
            break;
        }
        benchmark::DoNotOptimize(outcome);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(encoded.size()));
}
BENCHMARK(BM_ReassembleLargestCatalog)->Unit(benchmark::kMicrosecond);

void BM_SplitAndReassembleLargestCatalog(benchmark::State& state) {
    const auto encoded = largestCatalogBytes();
    CatalogReassembler reassembler;
    for (auto _ : state) {
        CatalogReassembler::Outcome outcome;
        // The split runs once per pass, inside the timing, and cuts every chunk before the first
        // is pushed.
        for (const auto& chunk : CatalogChunk::split(encoded, CatalogChunk::macDataBytes)) {
            outcome = reassembler.push(chunk);
        }
        if (!std::holds_alternative<CatalogReassembler::Complete>(outcome)) {
            state.SkipWithError("the catalog did not reassemble");
            break;
        }
        benchmark::DoNotOptimize(outcome);
    }
    // The catalog counts once per pass although it is both cut and rebuilt, so this rate covers
    // the two steps together.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(encoded.size()));
}
BENCHMARK(BM_SplitAndReassembleLargestCatalog)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
