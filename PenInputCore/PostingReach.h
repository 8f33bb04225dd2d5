#pragma once

#include <cstdint>

namespace vellox::probe {

// How far posted input reaches on this desktop. uinput makes real devices that every program sees,
// with pressure and tilt. XTest fakes pointer and keys inside an X server: in an X11 session every
// program gets them, as a mouse without pressure or tilt; on Wayland only the programs that run on
// Xwayland do.
enum class PostingReach : uint8_t {
    none,             // nothing can post
    x11ProgramsOnly,  // XTest on a Wayland session's Xwayland
    noPressure,       // XTest in an X11 session
    full,             // uinput
};

// Whether anything can be posted at all: the receiver's input gate.
constexpr bool canPost(PostingReach reach) {
    return reach != PostingReach::none;
}

// Whether the pen reaches every program, pressure or not.
constexpr bool reachesEveryProgram(PostingReach reach) {
    return reach == PostingReach::full || reach == PostingReach::noPressure;
}

}  // namespace vellox::probe
