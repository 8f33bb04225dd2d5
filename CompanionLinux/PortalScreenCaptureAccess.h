#pragma once

#include <memory>

#include "VelloxCompanion/ScreenCaptureAccess.h"

namespace vellox::display {
class PortalConsent;
}

namespace vellox::companion {

// Screen capture on Wayland: the permission is the desktop's screen-cast portal. Granted once a
// portal session was granted (its restore token is kept, so the user is asked once), denied
// after a refusal. Asking opens the desktop's own sharing dialog; the place to change the choice
// is that same dialog, opened afresh.
class PortalScreenCaptureAccess final : public ScreenCaptureAccess {
public:
    explicit PortalScreenCaptureAccess(std::shared_ptr<display::PortalConsent> consent);

    bool isGranted() override;
    // Opens the sharing dialog (a kept choice restores without one).
    void request() override;
    // Opens the sharing dialog to choose another screen or window.
    void openSettings() override;

private:
    std::shared_ptr<display::PortalConsent> consent;
};

}  // namespace vellox::companion
