#pragma once

#include <memory>
#include <optional>
#include <string>

#include "DisplayCapture/PortalConsent.h"
#include "DisplayCapture/PortalVirtualScreen.h"
#include "DisplayCore/VirtualDisplayShim.h"

namespace vellox::display {

// Extend on Wayland. A Wayland client cannot add a monitor to the desktop itself; a screen-cast
// portal that offers virtual screens can: each virtual display here is a PortalVirtualScreen,
// sized in pixels as on X11 (the spec's points times its scale) through the stream it offers,
// placed where the desktop puts it. Where the portal offers no virtual screens, Extend is
// unavailable, and the reason says why.
//
// Used from the main queue. Making a display waits for the portal's answer, and so for the
// desktop's dialog when no kept choice restores it.
class PortalVirtualDisplayShim final : public VirtualDisplayShim {
public:
    PortalVirtualDisplayShim(std::shared_ptr<PortalConsent> consent,
                             std::shared_ptr<PortalVirtualScreens> screens);
    ~PortalVirtualDisplayShim() override;

    // Why Extend cannot be offered on this desktop; nothing when it can.
    std::optional<std::string> unavailableReason();

    bool isSupported() override;
    std::optional<Made> make(const VirtualDisplaySpec& spec,
                             const VirtualDisplayIdentity& identity) override;
    bool setHiDPI(uint32_t displayID, const VirtualDisplaySpec& spec) override;
    // The desktop places its virtual monitors itself.
    bool arrange(uint32_t) override { return false; }
    bool remove(uint32_t displayID, std::optional<PixelSize>) override;
    // A virtual monitor ends with the session that made it, so none outlives a run.
    std::size_t removeNamed(std::string_view, std::optional<PixelSize>) override { return 0; }
    std::vector<uint32_t> ourDisplays(const VirtualDisplayIdentity&) override;
    std::optional<DisplayModeInfo> current(uint32_t displayID) override;
    bool select(uint32_t displayID, const VirtualDisplaySpec& spec) override;

private:
    std::shared_ptr<PortalConsent> consent;
    std::shared_ptr<PortalVirtualScreens> screens;
};

}  // namespace vellox::display
