#pragma once

#include "PenInputCore/ScrollOutput.h"
#include "PenInputCore/TextTyper.h"

#include <cstdint>

namespace vellox::probe {

// Every time, count and rate limit of the receiver core with its default. The receiver builds it
// once and changes nothing; nothing here validates, the consumers clamp where they must. Each
// rate limit is a (least interval, window, most per window) triple for one SpikeLaunchLimiter.
struct SpikeReceiverLimits {
    uint64_t quietReleaseNanos = 350'000'000;     // a quiet pen or key left down is released
    uint64_t takeoverQuietNanos = 1'000'000'000;  // the controller's quiet time before a takeover
    uint64_t idleEvictNanos = 5'000'000'000;      // silence after which a Wi-Fi endpoint goes
    int64_t maxEndpoints = 4;                     // tracked endpoints; the arbiter keeps 2 or more

    // Opening apps and running shortcuts.
    uint64_t launchMinIntervalNanos = 500'000'000;
    uint64_t launchWindowNanos = 60'000'000'000;
    int64_t launchMaxPerWindow = 10;
    // App catalog sends.
    uint64_t catalogMinIntervalNanos = 2'000'000'000;
    uint64_t catalogWindowNanos = 60'000'000'000;
    int64_t catalogMaxPerWindow = 10;
    // Mapping target replies.
    uint64_t mappingReplyMinIntervalNanos = 250'000'000;
    uint64_t mappingReplyWindowNanos = 60'000'000'000;
    int64_t mappingReplyMaxPerWindow = 60;
    // Keystrokes, modifier and key holds, secondary clicks.
    uint64_t keyActionMinIntervalNanos = 30'000'000;
    uint64_t keyActionWindowNanos = 1'000'000'000;
    int64_t keyActionMaxPerWindow = 20;
    // App-key edits.
    uint64_t appKeyEditMinIntervalNanos = 150'000'000;
    uint64_t appKeyEditWindowNanos = 60'000'000'000;
    int64_t appKeyEditMaxPerWindow = 60;
    // Installed-app picker requests.
    uint64_t appListMinIntervalNanos = 1'000'000'000;
    uint64_t appListWindowNanos = 60'000'000'000;
    int64_t appListMaxPerWindow = 10;
    // App-icon requests: no spacing, a burst of a picker page's icons is fine.
    uint64_t appIconMinIntervalNanos = 0;
    uint64_t appIconWindowNanos = 10'000'000'000;
    int64_t appIconMaxPerWindow = 120;

    TextTyper::Limits typing;

    // Front-app replies.
    uint64_t frontAppReplyMinIntervalNanos = 250'000'000;
    uint64_t frontAppReplyWindowNanos = 60'000'000'000;
    int64_t frontAppReplyMaxPerWindow = 30;

    ScrollOutput::Limits scroll;

    bool operator==(const SpikeReceiverLimits&) const = default;
};

}  // namespace vellox::probe
