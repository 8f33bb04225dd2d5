#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vellox::link {

// How the Mac evens out Wi-Fi pen delivery, as the user chose on the iPad: the playout buffer's
// target delay follows it.
enum class PenSmoothing : uint8_t {
    lowestDelay = 0,  // no playout delay
    automatic = 1,    // a small delay that covers the usual jitter
    smoothest = 2,    // a delay that covers nearly all jitter
};

inline constexpr std::array<PenSmoothing, 3> allPenSmoothings = {
    PenSmoothing::lowestDelay, PenSmoothing::automatic, PenSmoothing::smoothest};

// "lowest-delay", "automatic" or "smoothest".
constexpr std::string_view label(PenSmoothing smoothing) {
    switch (smoothing) {
    case PenSmoothing::lowestDelay: return "lowest-delay";
    case PenSmoothing::automatic: return "automatic";
    case PenSmoothing::smoothest: return "smoothest";
    }
    return "automatic";
}

}  // namespace vellox::link
