#pragma once

#include "PenInputCore/HeldInput.h"

#include <cstdint>
#include <optional>
#include <variant>

namespace vellox::probe {

// What the user must be told about synthetic output: something released is still reported held
// (only the user can clear it), or output failed recently.
struct OutputAttention {
    struct StillHeld {
        HeldInput input;
        bool operator==(const StillHeld&) const = default;
    };
    struct OutputFailed {
        bool operator==(const OutputFailed&) const = default;
    };

    std::variant<StillHeld, OutputFailed> value;

    static OutputAttention stillHeld(HeldInput input) { return {StillHeld{input}}; }
    static OutputAttention outputFailed() { return {OutputFailed{}}; }

    bool operator==(const OutputAttention&) const = default;
};

// Decides whether synthetic output needs the user's attention. A release hands over what it set
// out to lift; the receiver's periodic check compares that with what the system still reports
// held. The watched input only narrows: once the system reports an input up it is not watched
// again until another release hands it over. Lives on the receiver queue.
struct OutputAttentionTracker {
    static constexpr uint64_t failureWindowNanos = 5'000'000'000;  // outputFailed lasts this long

    std::optional<OutputAttention> attention;
    HeldInput watching;
    std::optional<uint64_t> failedAt;

    void watch(const HeldInput& input) { watching = watching.union_(input); }
    // A posting or release failure; a stillHeld attention stays.
    void markFailed(uint64_t now);
    // system: what the desktop reports held; own: what the receiver itself still holds.
    void update(const HeldInput& system, const HeldInput& own, uint64_t now);
    // The receiver runs its held-output check only while this is true.
    bool isActive() const { return attention.has_value() || !watching.isEmpty(); }

    bool operator==(const OutputAttentionTracker&) const = default;
};

// The receiver's pause token for input: each suspend returns a new epoch, and only a resume with
// that same epoch lifts the pause, so a late resume of an older suspension undoes nothing.
struct SuspendGate {
    bool suspended = false;
    uint64_t epoch = 0;

    // Advances the epoch on every call, also while already suspended.
    uint64_t suspend();
    bool resume(uint64_t epoch);
    bool isOpen() const { return !suspended; }

    bool operator==(const SuspendGate&) const = default;
};

}  // namespace vellox::probe
