#pragma once

#include "PenInputCore/ScreenPoint.h"

#include <cstdint>
#include <optional>

namespace vellox::probe {

// The scroll phase of a continuous (trackpad-like) scroll; the values are the ones posted.
enum class ScrollPhase : int64_t {
    none = 0,
    began = 1,
    changed = 2,
    ended = 4,
};

// Exactly 0, 1, 2 and 4.
std::optional<ScrollPhase> scrollPhaseFromRaw(int64_t raw);

enum class MomentumPhase : int64_t {
    none = 0,
    began = 1,
    continued = 2,
    ended = 3,
};

std::optional<MomentumPhase> momentumPhaseFromRaw(int64_t raw);

// One scroll step to post: where, by how many pixels on each wheel, and in which phases.
struct ScrollWheelInput {
    ScreenPoint location;
    int32_t vertical = 0;
    int32_t horizontal = 0;
    ScrollPhase phase = ScrollPhase::none;
    MomentumPhase momentum = MomentumPhase::none;

    bool operator==(const ScrollWheelInput&) const = default;
};

}  // namespace vellox::probe
