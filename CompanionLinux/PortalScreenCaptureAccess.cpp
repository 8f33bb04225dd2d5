#include "CompanionLinux/PortalScreenCaptureAccess.h"

#include "DisplayCapture/PortalConsent.h"

namespace vellox::companion {

PortalScreenCaptureAccess::PortalScreenCaptureAccess(
    std::shared_ptr<display::PortalConsent> consent)
    : consent(std::move(consent)) {}

bool PortalScreenCaptureAccess::isGranted() {
    return consent->state() == display::PortalConsent::State::granted;
}

// The answer arrives on the consent's own thread; the controller's permission poll picks it up.
void PortalScreenCaptureAccess::request() {
    consent->ask(false, nullptr);
}

void PortalScreenCaptureAccess::openSettings() {
    consent->ask(true, nullptr);
}

}  // namespace vellox::companion
