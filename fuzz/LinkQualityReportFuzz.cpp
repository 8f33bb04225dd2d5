// The link quality report reader, and the grading road that produces reports. The whole input is
// first one report from the Mac: what reads must write back to the same bytes. Then the input is
// read as pen arrivals (send step, arrival step and excess, a byte each) for the quality sampler;
// every pen window is graded and tracked, and whatever reading comes out either encodes to a
// report that reads back the same or is refused, never half-sent.
#include "FuzzCheck.h"
#include "VelloxLink/LinkQualityReport.h"
#include "VelloxLink/LinkQualitySampler.h"
#include "VelloxLink/LinkQualityTracker.h"
#include "VelloxLink/StallCover.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

using namespace vellox::link;

namespace {

void roundTrip(std::span<const uint8_t> input) {
    auto report = LinkQualityReport::decode(input);
    if (!report) return;
    auto bytes = LinkQualityReport::encode(*report);
    FUZZ_CHECK(bytes);
    FUZZ_CHECK(std::equal(bytes->begin(), bytes->end(), input.begin(), input.end()));
}

void checkReading(const LinkQualityReading& reading) {
    FUZZ_CHECK(reading.causes.empty() || isBad(reading.grade));
    for (std::size_t i = 1; i < reading.causes.size(); ++i) {
        FUZZ_CHECK(reading.causes[i - 1].kind() < reading.causes[i].kind());
    }
    if (reading.displayMs) FUZZ_CHECK(*reading.displayMs >= 1 && *reading.displayMs <= 9999);
    if (reading.lossPerMille)
        FUZZ_CHECK(*reading.lossPerMille >= 0 && *reading.lossPerMille <= 1000);
    const LinkQualityReport report{reading, std::nullopt};
    if (auto bytes = LinkQualityReport::encode(report))
        FUZZ_CHECK(LinkQualityReport::decode(*bytes) == report);
}

// One sampler for every input, reset after each as the receiver resets it for a new controlling
// link: it then holds nothing of the last input, and its storage is not taken and filled again for
// each one. Reset at the end, so what an input's snapshots took is given back in the same input
// (libFuzzer runs an input again to look for leaks when it frees less than it took).
LinkQualitySampler sampler;

void grading(std::span<const uint8_t> input) {
    FUZZ_CHECK(sampler.sampleCount() == 0 && sampler.snapshotCount() == 0);
    LinkQualityTracker tracker;
    StallCover cover;
    DatagramFreshness::Counters counters;
    uint64_t sentAt = 1'000'000'000, receivedAt = 5'000'000'000;
    std::size_t at = 0;
    uint64_t gradedAt = 0;
    while (at + 3 <= input.size()) {
        const uint8_t sendStep = input[at], arrivalStep = input[at + 1], excess = input[at + 2];
        at += 3;
        // Steps of 0.25 ms; a zero step now and then goes backwards instead.
        sentAt = sendStep == 0 ? sentAt - std::min<uint64_t>(sentAt, 1'000'000)
                               : sentAt + sendStep * 250'000ull;
        receivedAt += arrivalStep * 250'000ull;
        counters.lost += excess >> 7;
        sampler.record(sentAt, excess * 500'000ull, receivedAt);
        // Graded no more often than the receiver grades, so a sample is counted in at most three
        // windows and one long input's work stays linear, as the receiver's does.
        if (arrivalStep == 255 && receivedAt - gradedAt >= LinkQuality::gradingIntervalNanos) {
            gradedAt = receivedAt;
            auto window = sampler.penWindow(receivedAt, counters);
            if (window) {
                FUZZ_CHECK(window->delayMedianNanos <= window->delayP95Nanos);
                FUZZ_CHECK(window->delayP95Nanos <= window->delayWorstNanos);
                for (std::size_t i = 1; i < window->stalls.size(); ++i) {
                    FUZZ_CHECK(window->stalls[i - 1].at <= window->stalls[i].at);
                }
            }
            cover.update(window);
            FUZZ_CHECK(cover.wanted <= StallCover::maxCoverNanos);
            LinkQualityInput in;
            in.route = excess & 1 ? LinkQualityRoute::direct : LinkQualityRoute::wifi;
            in.pen = std::move(window);
            if (excess & 2) in.rttNanos = excess * 400'000ull;
            if (excess & 4)
                in.radio = RadioReading(static_cast<RadioBand>(excess >> 6), -(excess & 0x7F));
            const auto raw = LinkQuality::grade(in);
            if (raw) checkReading(*raw);
            // The reading shown is often the raw one again: it was checked just now.
            if (auto shown = tracker.update(in); shown && shown != raw) checkReading(*shown);
        }
    }
    sampler.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::span<const uint8_t> input(data, size);
    roundTrip(input);
    grading(input);
    return 0;
}
