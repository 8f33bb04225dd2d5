#include "DisplayCapture/PortalVirtualDisplayShim.h"

#include "DisplayCapture/FrameSource.h"

namespace vellox::display {

namespace {

PixelSize pixelsOf(const VirtualDisplaySpec& spec) {
    const int64_t scale = ExtendLifecycle::scale(spec.hiDPI);
    return {spec.points.width * scale, spec.points.height * scale};
}

}  // namespace

PortalVirtualDisplayShim::PortalVirtualDisplayShim(std::shared_ptr<PortalConsent> consent_,
                                                   std::shared_ptr<PortalVirtualScreens> screens_)
    : consent(std::move(consent_)), screens(std::move(screens_)) {}

PortalVirtualDisplayShim::~PortalVirtualDisplayShim() {
    for (const auto& screen : screens->all()) {
        if (auto removed = screens->remove(screen->id())) removed->close();
    }
}

std::optional<std::string> PortalVirtualDisplayShim::unavailableReason() {
    const auto types = consent->availableSourceTypes();
    if (!types) return "not available on this desktop: it has no screen-cast portal";
    if (!types->contains(PortalSourceTypes::virtual_))
        return "not available on this desktop: its screen-cast portal offers no virtual screens";
    return std::nullopt;
}

bool PortalVirtualDisplayShim::isSupported() {
    const auto types = consent->availableSourceTypes();
    return types && types->contains(PortalSourceTypes::virtual_);
}

std::optional<VirtualDisplayShim::Made>
PortalVirtualDisplayShim::make(const VirtualDisplaySpec& spec, const VirtualDisplayIdentity&) {
    if (spec.points.width < 1 || spec.points.height < 1 || !isSupported()) return std::nullopt;
    try {
        auto screen = PortalVirtualScreen::open(
            screens->nextID(), spec.points,
            PipeWireVideoOffer{pixelsOf(spec), ExtendLifecycle::refreshRate}, *consent);
        const uint32_t id = screen->id();
        screens->add(std::move(screen));
        return Made{id, {}};
    } catch (const std::exception&) {
        // Refused by the user or the desktop: the manager answers refused.
        return std::nullopt;
    }
}

bool PortalVirtualDisplayShim::setHiDPI(uint32_t displayID, const VirtualDisplaySpec& spec) {
    const auto screen = screens->find(displayID);
    return screen && screen->resize(spec.points, pixelsOf(spec));
}

bool PortalVirtualDisplayShim::remove(uint32_t displayID, std::optional<PixelSize>) {
    const auto screen = screens->remove(displayID);
    if (!screen) return false;
    screen->close();
    return true;
}

std::vector<uint32_t> PortalVirtualDisplayShim::ourDisplays(const VirtualDisplayIdentity&) {
    std::vector<uint32_t> ids;
    for (const auto& screen : screens->all())
        ids.push_back(screen->id());
    return ids;
}

std::optional<DisplayModeInfo> PortalVirtualDisplayShim::current(uint32_t displayID) {
    const auto screen = screens->find(displayID);
    if (!screen) return std::nullopt;
    const auto pixels = screen->pixels();
    if (!pixels) return std::nullopt;
    const PixelSize points = screen->points();
    return DisplayModeInfo{points.width, points.height, pixels->width, pixels->height};
}

bool PortalVirtualDisplayShim::select(uint32_t displayID, const VirtualDisplaySpec& spec) {
    return setHiDPI(displayID, spec);
}

}  // namespace vellox::display
