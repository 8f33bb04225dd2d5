/*
 * Turns one stroke into samples by index alone: each index has a due time and a position, and a
 * cursor marks how many were taken. PacedDrawing holds such a stroke while it is drawn, passes the
 * due samples to the caller's sender, and drops the stroke at its end or at the first refusal,
 * while its counts stay readable.
 */
#include "TestSupport/PacedStroke.h"

#include <algorithm>

namespace vellox::ipadsim {

namespace {

constexpr float fromX = 0.1f;
constexpr float toX = 0.9f;
constexpr float y = 0.5f;
constexpr float pressure = 0.5f;
constexpr uint64_t second = 1'000'000'000;

}  // namespace

// The clamp gives 240 to 14400 contacts (0 seconds counts as 1, 100 as 60), so the division by
// contacts - 1 in sample() never meets zero.
PacedStroke::PacedStroke(uint64_t start, int64_t seconds)
    : start(start),
      contacts(static_cast<uint64_t>(std::clamp(seconds, shortestSeconds, longestSeconds)) *
               samplesPerSecond) {}

// Sample 0 comes near at the start; contact k (sample k + 1) is due k/240 s after it; the lift
// and the leaving follow the last contact by one sample's time.
uint64_t PacedStroke::dueAt(std::size_t index) const {
    // For a one-second stroke, index 1 is due at the start, and index 241 (the lift) and index 242
    // (leaving) both one second later: the min holds those two together.
    const uint64_t step = std::min<uint64_t>(index == 0 ? 0 : index - 1, contacts);
    return start + step * second / samplesPerSecond;
}

PacedStroke::Sample PacedStroke::sample(std::size_t index) const {
    using Kind = framing::SpikePacket::Kind;
    if (index == 0) return {Kind::hover, fromX, y, 0};
    if (index <= contacts) {
        const float t = static_cast<float>(index - 1) / static_cast<float>(contacts - 1);
        return {Kind::contact, fromX + (toX - fromX) * t, y, pressure};
    }
    return {index == contacts + 1 ? Kind::lift : Kind::exitProximity, toX, y, 0};
}

std::vector<PacedStroke::Sample> PacedStroke::takeDue(uint64_t now) {
    std::vector<Sample> due;
    // A late caller gets the whole backlog at once, still in order.
    while (next < total() && dueAt(next) <= now)
        due.push_back(sample(next++));
    return due;
}

std::optional<uint64_t> PacedStroke::nextDue() const {
    if (next >= total()) return std::nullopt;
    return dueAt(next);
}

bool PacedDrawing::start(uint64_t now, int64_t seconds) {
    if (stroke) return false;
    stroke.emplace(now, seconds);
    sentCount = 0;
    totalCount = stroke->total();
    cut = false;
    return true;
}

std::optional<uint64_t> PacedDrawing::sendDue(uint64_t now, const Send& send) {
    if (!stroke) return std::nullopt;
    for (const PacedStroke::Sample& sample : stroke->takeDue(now)) {
        if (!send(sample)) {
            // The refused sample is not counted, and what is left of the batch goes with the
            // stroke.
            cut = true;
            stroke.reset();
            return std::nullopt;
        }
        ++sentCount;
    }
    const auto next = stroke->nextDue();
    if (!next) stroke.reset();
    return next;
}

}  // namespace vellox::ipadsim
