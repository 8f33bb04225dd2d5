#pragma once

#include "VelloxLink/LinkQuality.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vellox::link {

enum class LinkTip : uint8_t {
    cableForZeroDelay = 0,
    use5GHz = 1,
    joinSameNetworkOrCable = 2,
    useCable = 3,
};

// What is raised when the Wi-Fi link stays bad: the reading and the tips its causes call for
// (never empty, no repeats).
struct LinkCoaching {
    LinkQualityReading reading;
    std::vector<LinkTip> tips;

    bool operator==(const LinkCoaching&) const = default;
};

// Decides when to offer tips for a poor Wi-Fi link without nagging: only after 10 s of bad
// readings, never while the pen is drawing or within 1 s of it, once per controlling link, and at
// most once in ten minutes across links. Lives on the receiver queue, which evaluates it on every
// housekeeping step and starts a new session when the controlling link changes.
struct LinkCoach {
    static constexpr uint64_t badRunNanos = 10'000'000'000;
    static constexpr uint64_t penAwayNanos = 1'000'000'000;
    static constexpr uint64_t spacingNanos = 600'000'000'000;

    std::optional<uint64_t> badSince;  // start of the current run of bad Wi-Fi readings
    bool coachedThisSession = false;
    std::optional<uint64_t> lastEventAt;  // kept across sessions
    std::optional<uint64_t> lastTouchAt;

    // The coaching to raise now, if any. A missing, cable, excellent or good reading ends the bad
    // run.
    std::optional<LinkCoaching> evaluate(const std::optional<LinkQualityReading>& reading,
                                         bool touching, uint64_t now);
    // A new controlling link: the bad run, the session flag and the last touch are forgotten; the
    // ten-minute spacing is kept.
    void newSession();
    void noteTouch(uint64_t at) { lastTouchAt = at; }

    // The tips for a reading's causes, in the causes' order; useCable alone when there are none.
    static std::vector<LinkTip> tips(const LinkQualityReading& reading);

    bool operator==(const LinkCoach&) const = default;
};

}  // namespace vellox::link
