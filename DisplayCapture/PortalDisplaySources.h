#pragma once

#include <memory>

#include "DisplayCapture/PortalConsent.h"
#include "DisplayCapture/PortalVirtualScreen.h"
#include "DisplayCore/DisplaySources.h"

namespace vellox::display {

// The sources of a Wayland desktop as Display mode sees them: a client there can list neither
// the monitors nor the windows, and the desktop's sharing dialog chooses what is shown. So there
// is one source, the main display: what the portal session gives (a monitor or a window), named
// for its kind, with the size the portal reported and the scale of its pictures. Before any
// session it is "Chosen when sharing starts", at a nominal 1920 x 1080. The virtual screens of
// Extend are displays too, once their size is agreed: where the portal placed them, or right of
// the desktop when it did not say.
//
// Used from the main queue; onScreenWindows (always empty) may be called from any thread.
class PortalDisplaySources final : public DisplaySources {
public:
    static constexpr PixelSize nominalSize{1920, 1080};

    PortalDisplaySources(std::shared_ptr<PortalConsent> consent,
                         std::shared_ptr<PortalVirtualScreens> screens = nullptr);

    std::vector<uint32_t> activeDisplays() override;
    // "Shared screen", "Shared window", or "Chosen when sharing starts".
    std::map<uint32_t, std::string> screenNames() override;
    uint32_t mainDisplay() override { return ShareTarget::mainDisplayID; }
    std::optional<SourceFrame> displayBounds(uint32_t displayID) override;
    std::optional<uint32_t> displayAt(double x, double y) override;
    std::optional<DisplayModeInfo> displayMode(uint32_t displayID) override;
    std::optional<WindowInfo> windowInfo(uint32_t) override { return std::nullopt; }
    std::vector<WindowInfo> onScreenWindows() override { return {}; }
    std::vector<uint32_t> ownVirtualDisplays() override;
    int32_t ownPID() override;
    // A Wayland client may not raise another's window.
    bool raiseWindow(uint32_t) override { return false; }

private:
    PixelSize pointSize() const;
    // A virtual screen whose size is agreed, with its place on the desktop.
    std::shared_ptr<PortalVirtualScreen> screen(uint32_t displayID) const;
    std::optional<SourceFrame> screenBounds(const PortalVirtualScreen& screen) const;

    std::shared_ptr<PortalConsent> consent;
    std::shared_ptr<PortalVirtualScreens> screens;
};

}  // namespace vellox::display
