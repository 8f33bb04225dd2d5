#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DisplayCore/ExtendLifecycle.h"
#include "DisplayCore/PixelSize.h"

namespace vellox::display {

// What the virtual display reports as its identity. On X11 only the name reaches the server (a
// monitor has nothing else); the numbers stay ours.
struct VirtualDisplayIdentity {
    std::string name;
    uint32_t vendorID = 0;
    uint32_t productID = 0;
    uint32_t serial = 0;

    // This program's own: "Stylora Display", vendor 0x5359, product 0x0E01, serial 1.
    static VirtualDisplayIdentity own() { return {"Stylora Display", 0x5359, 0x0E01, 1}; }

    bool operator==(const VirtualDisplayIdentity&) const = default;
};

// Reads and selects the mode of a display.
class VirtualDisplayModes {
public:
    virtual ~VirtualDisplayModes() = default;

    // The display's current mode (points and pixels), or nothing when it has none or is gone.
    virtual std::optional<DisplayModeInfo> current(uint32_t displayID) = 0;
    // Puts the display into the mode that fits the spec; whether it was set.
    virtual bool select(uint32_t displayID, const VirtualDisplaySpec& spec) = 0;
};

// The display server's side of the Extend virtual display: makes one display that extends the
// desktop, switches it between one and two pixels per point, and removes it again, giving the
// desktop back the room it took. On X11 it is a RandR monitor to the right of the screen, which
// is grown to hold it. Nothing here keeps the program's rules (when to make, reuse or replace a
// display): the VirtualDisplayManager does.
//
// A server that asks its user first (the Wayland portal's dialog) finishes making a display off
// the caller's queue: make answers the display's id at once, and the display is underWay until
// the answer, then made, or gone when the user refused or took too long. Every other server
// makes the display within make.
//
// Used from the main queue. Failures end in nothing, false or 0; whyNotMade says why make
// answered nothing, where the server knows more than that it refused.
class VirtualDisplayShim : public VirtualDisplayModes {
public:
    // How the making of a display stands: made (whether or not the server shows it yet), still
    // underWay, or gone (its making failed, or it was removed, or no such display was made).
    enum class Making : uint8_t { made, underWay, gone };

    // A display just made: its id and the size of the screen before it was added, which is what
    // removing it gives back.
    struct Made {
        uint32_t displayID = 0;
        PixelSize screenBefore;
        bool operator==(const Made&) const = default;
    };

    // Whether this display server can make virtual displays at all.
    virtual bool isSupported() = 0;
    // A new display of spec's pixels (points times the spec's scale) carrying the identity, placed
    // right of the desktop. Nothing when the server refused. A display still being made counts
    // among ourDisplays.
    virtual std::optional<Made> make(const VirtualDisplaySpec& spec,
                                     const VirtualDisplayIdentity& identity) = 0;
    // Why the last make answered nothing, in words ("the screen's thread could not be started:
    // …"), when
    // the server knows; nothing otherwise, and after a make that answered a display.
    virtual std::optional<std::string> whyNotMade() { return std::nullopt; }
    // How the making of the display of this id stands.
    virtual Making making(uint32_t displayID) = 0;
    // Switches a display made here to the spec's pixels per point, keeping its points; whether
    // the display now runs with that setting.
    virtual bool setHiDPI(uint32_t displayID, const VirtualDisplaySpec& spec) = 0;
    // Places the display on the desktop (right of the main display); true when done.
    virtual bool arrange(uint32_t displayID) = 0;
    // Removes the display and shrinks the screen back to `screenBefore` (never so far that another
    // monitor would be cut off). False when no such display was there.
    virtual bool remove(uint32_t displayID, std::optional<PixelSize> screenBefore) = 0;
    // Removes every display carrying this name (left over by an earlier run that did not end
    // cleanly) and shrinks the screen as remove does; how many were removed.
    virtual std::size_t removeNamed(std::string_view name,
                                    std::optional<PixelSize> screenBefore) = 0;
    // The ids of online displays that carry the identity.
    virtual std::vector<uint32_t> ourDisplays(const VirtualDisplayIdentity& identity) = 0;
};

}  // namespace vellox::display
