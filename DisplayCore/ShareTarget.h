#pragma once

#include <cstdint>
#include <string>

namespace vellox::display {

// What can be captured: one display (a monitor of the X screen, by the XID of its first output)
// or one top-level window (by its XID).
struct ShareTarget {
    enum class Kind : uint8_t { display, window };

    Kind kind = Kind::display;
    uint32_t id = 0;
    std::string name;

    // The main display: the primary monitor, or the first one when none is primary.
    static constexpr uint32_t mainDisplayID = 0;
    static ShareTarget main() { return {Kind::display, mainDisplayID, "Main display"}; }

    // "display-<id>" or "window-<id>": the target's identity in lists.
    std::string identifier() const;

    bool operator==(const ShareTarget&) const = default;
};

}  // namespace vellox::display
