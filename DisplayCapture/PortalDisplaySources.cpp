#include "DisplayCapture/PortalDisplaySources.h"

#include <unistd.h>

namespace vellox::display {

PortalDisplaySources::PortalDisplaySources(std::shared_ptr<PortalConsent> consent_)
    : consent(std::move(consent_)) {}

PixelSize PortalDisplaySources::pointSize() const {
    const auto chosen = consent->chosen();
    if (chosen && chosen->size.width > 0 && chosen->size.height > 0) return chosen->size;
    // A portal that gave no size: the pictures', else a nominal one.
    if (const auto pictured = consent->pictureSize()) return *pictured;
    return nominalSize;
}

std::vector<uint32_t> PortalDisplaySources::activeDisplays() {
    return {ShareTarget::mainDisplayID};
}

std::map<uint32_t, std::string> PortalDisplaySources::screenNames() {
    const auto chosen = consent->chosen();
    std::string name = "Chosen when sharing starts";
    if (chosen)
        name = chosen->sourceType == PortalSourceTypes::window ? "Shared window" : "Shared screen";
    return {{ShareTarget::mainDisplayID, name}};
}

std::optional<SourceFrame> PortalDisplaySources::displayBounds(uint32_t displayID) {
    if (displayID != ShareTarget::mainDisplayID) return std::nullopt;
    const PixelSize size = pointSize();
    return SourceFrame{0, 0, static_cast<double>(size.width), static_cast<double>(size.height)};
}

std::optional<uint32_t> PortalDisplaySources::displayAt(double x, double y) {
    const PixelSize size = pointSize();
    if (x < 0 || y < 0 || x >= static_cast<double>(size.width) ||
        y >= static_cast<double>(size.height))
        return std::nullopt;
    return ShareTarget::mainDisplayID;
}

std::optional<DisplayModeInfo> PortalDisplaySources::displayMode(uint32_t displayID) {
    if (displayID != ShareTarget::mainDisplayID) return std::nullopt;
    const PixelSize points = pointSize();
    const PixelSize pixels = consent->pictureSize().value_or(points);
    return DisplayModeInfo{points.width, points.height, pixels.width, pixels.height};
}

int32_t PortalDisplaySources::ownPID() {
    return static_cast<int32_t>(getpid());
}

}  // namespace vellox::display
