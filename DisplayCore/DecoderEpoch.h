#pragma once

#include <cstdint>
#include <variant>

namespace vellox::display {

// Lets the iPad's decoder drop frames of an older decoder generation and makes a fresh decoder
// wait for a key frame.
struct DecoderEpoch {
    struct Decode {
        bool newSession = false;  // make a new decoder session first
        bool operator==(const Decode&) const = default;
    };
    struct Stale {
        bool operator==(const Stale&) const = default;
    };
    struct AwaitingKeyframe {
        bool operator==(const AwaitingKeyframe&) const = default;
    };
    using Decision = std::variant<Decode, Stale, AwaitingKeyframe>;

    uint64_t generation = 0;
    bool needsKeyframe = true;
    bool needsSession = true;

    void reset(uint64_t newGeneration) {
        generation = newGeneration;
        invalidate();
    }
    void invalidate() {
        needsKeyframe = true;
        needsSession = true;
    }

    Decision decide(uint64_t frameGeneration, bool isKeyframe) {
        if (frameGeneration != generation) return Stale{};
        if (needsKeyframe) {
            if (!isKeyframe) return AwaitingKeyframe{};
            needsKeyframe = false;
        }
        const bool newSession = needsSession;
        needsSession = false;
        return Decode{newSession};
    }

    bool operator==(const DecoderEpoch&) const = default;
};

}  // namespace vellox::display
