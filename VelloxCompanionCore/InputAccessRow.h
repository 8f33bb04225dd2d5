#pragma once

#include "PenInputCore/PostingReach.h"

#include <optional>
#include <string_view>

namespace vellox::companion {

// What the windows say about input access, by how far posted input reaches: allowed only with
// uinput; through XTest the pen still draws, and the row says what is lost (pressure and tilt in
// an X11 session, every program but X11 ones on Wayland) and offers the same Allow as when
// nothing can post. The permissions page and the menu panel show the same words.
struct InputAccessRow {
    std::string_view title;
    std::string_view detail;
    // Allowed in full: the row is quiet (its signal on) and offers no Allow.
    bool allowed = false;

    static InputAccessRow make(probe::PostingReach reach);
    // The row only while something posts without reaching in full (XTest): what is lost.
    static std::optional<InputAccessRow> limit(probe::PostingReach reach);

    bool operator==(const InputAccessRow&) const = default;
};

namespace InputAccessTexts {

inline constexpr std::string_view title = "Input access";
inline constexpr std::string_view offTitle = "Input access is off";
inline constexpr std::string_view x11OnlyTitle = "Input access is limited";
inline constexpr std::string_view x11Only =
    "Only X11 programs get the pen here. Allow input access so every program does.";
inline constexpr std::string_view noPressureTitle = "Pressure and tilt are off";
inline constexpr std::string_view noPressure =
    "Without write access to /dev/uinput the pen reaches programs as a mouse, so pressure and "
    "tilt are lost. Allow input access so it draws with both.";

}  // namespace InputAccessTexts

}  // namespace vellox::companion
