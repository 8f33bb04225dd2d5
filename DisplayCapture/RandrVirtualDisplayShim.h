#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DisplayCore/VirtualDisplayShim.h"

namespace vellox::display {

namespace xcb {
class Connection;
}

// The Extend virtual display on X11: a RandR 1.5 monitor with the identity's name and no output,
// placed at the right edge of the screen, which is grown to hold it; removing it deletes the
// monitor and shrinks the screen back. The server must offer RandR 1.5 and a screen size range
// with room to grow; otherwise nothing is supported. A monitor without an output shows nothing by
// itself: it is a region of the root window that the capture reads and the desktop lays out
// windows on.
//
// Display ids are the monitors' name atoms, as the display sources report them. Lives on the main
// queue, with one connection it keeps (opened again when it broke).
class RandrVirtualDisplayShim final : public VirtualDisplayShim {
public:
    // `displayName` names the X display (empty: $DISPLAY).
    explicit RandrVirtualDisplayShim(std::string displayName = {});
    ~RandrVirtualDisplayShim() override;

    bool isSupported() override;
    std::optional<Made> make(const VirtualDisplaySpec& spec,
                             const VirtualDisplayIdentity& identity) override;
    Making making(uint32_t displayID) override;
    bool setHiDPI(uint32_t displayID, const VirtualDisplaySpec& spec) override;
    bool arrange(uint32_t displayID) override;
    bool remove(uint32_t displayID, std::optional<PixelSize> screenBefore) override;
    std::size_t removeNamed(std::string_view name, std::optional<PixelSize> screenBefore) override;
    std::vector<uint32_t> ourDisplays(const VirtualDisplayIdentity& identity) override;
    std::optional<DisplayModeInfo> current(uint32_t displayID) override;
    bool select(uint32_t displayID, const VirtualDisplaySpec& spec) override;

private:
    xcb::Connection* connection();
    // Lays the monitor out at the right of `screenBefore` in the spec's pixels, growing the screen
    // first; false, with the screen as it was, when the server refuses.
    bool place(xcb::Connection& x, uint32_t nameAtom, const VirtualDisplaySpec& spec,
               PixelSize screenBefore);

    std::string displayName;
    std::unique_ptr<xcb::Connection> kept;
    // What this object made: the spec each display runs in and the screen before it.
    struct Own {
        VirtualDisplaySpec spec;
        PixelSize screenBefore;
    };
    std::map<uint32_t, Own> own;
};

}  // namespace vellox::display
