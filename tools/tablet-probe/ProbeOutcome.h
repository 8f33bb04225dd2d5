#pragma once

#include "PenInputCore/PenPhase.h"
#include "PenInputCore/TabletEventSink.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vellox::probe {

// How a probe run ended, what it posted and what it may have left behind.
struct ProbeOutcome {
    struct Ending {
        enum class Kind : uint8_t { failed, completed, cancelled, permissionRevoked };
        Kind kind = Kind::completed;
        std::string text;  // the error's description, for failed only

        static Ending failed(std::string text) { return {Kind::failed, std::move(text)}; }
        static Ending completed() { return {Kind::completed, {}}; }
        static Ending cancelled() { return {Kind::cancelled, {}}; }
        static Ending permissionRevoked() { return {Kind::permissionRevoked, {}}; }

        bool operator==(const Ending&) const = default;
    };

    Ending ending;
    int64_t posted = 0;                           // events the sink posted, releases included
    std::vector<ProbeAction> released;            // release events posted, in order
    std::vector<ReleaseFailure> releaseFailures;  // release events whose post threw, in order
    bool buttonMayBeDown = false;
    bool mayBeInProximity = false;
    bool permissionLost = false;  // missing at the end, or revoked during the run

    // Completed, every release posted and the permission still there.
    bool succeeded() const;

    // What the tool prints after a run: the ending with the count, the releases and their
    // failures, one line on what may be left pressed, and a warning when the permission went.
    std::vector<std::string> reportLines() const;

    bool operator==(const ProbeOutcome&) const = default;
};

}  // namespace vellox::probe
