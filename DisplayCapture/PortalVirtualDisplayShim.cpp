#include "DisplayCapture/PortalVirtualDisplayShim.h"

namespace vellox::display {

PortalVirtualDisplayShim::PortalVirtualDisplayShim(std::shared_ptr<PortalConsent> consent_)
    : consent(std::move(consent_)) {}

std::string PortalVirtualDisplayShim::unavailableReason() {
    const auto types = consent->availableSourceTypes();
    if (!types) return "not available on this desktop: it has no screen-cast portal";
    if (!types->contains(PortalSourceTypes::virtual_))
        return "not available on this desktop: its screen-cast portal offers no virtual screens";
    return "not available on this desktop: its screen-cast portal cannot size a virtual screen "
           "for the iPad";
}

}  // namespace vellox::display
