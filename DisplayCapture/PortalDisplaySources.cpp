/*
 * Answers questions about displays from two shared objects, keeping no state of its own. The main
 * display is derived from what PortalConsent remembers: pointSize gives its size in points, the
 * last pictures its pixels. Virtual screens come from a PortalVirtualScreens that may be null, and
 * one counts as a display only once it has a pixel size. Both objects are read afresh on each
 * query, so the answers change as sessions start and screens settle.
 */
#include "DisplayCapture/PortalDisplaySources.h"

#include <unistd.h>

namespace vellox::display {

PortalDisplaySources::PortalDisplaySources(std::shared_ptr<PortalConsent> consent_,
                                           std::shared_ptr<PortalVirtualScreens> screens_)
    : consent(std::move(consent_)), screens(std::move(screens_)) {}

std::shared_ptr<PortalVirtualScreen> PortalDisplaySources::screen(uint32_t displayID) const {
    // The main id is never looked up among the virtual screens. Null also covers an unknown id and
    // a screen without a size, so callers need one test before they try the main display.
    if (!screens || displayID == ShareTarget::mainDisplayID) return nullptr;
    auto found = screens->find(displayID);
    if (!found || !found->pixels()) return nullptr;
    return found;
}

// With no position given, a 1280 x 720 screen beside a 1920 x 1080 desktop is put at x 1920, y 0,
// in points.
std::optional<SourceFrame> PortalDisplaySources::screenBounds(const PortalVirtualScreen& s) const {
    const PixelSize points = s.points();
    // Without the portal's word, right of the desktop, where a new monitor goes.
    const PortalPoint at = s.position().value_or(PortalPoint{pointSize().width, 0});
    return SourceFrame{static_cast<double>(at.x), static_cast<double>(at.y),
                       static_cast<double>(points.width), static_cast<double>(points.height)};
}

// Unlike activeDisplays, this includes screens whose size is not agreed yet.
std::vector<uint32_t> PortalDisplaySources::ownVirtualDisplays() {
    std::vector<uint32_t> ids;
    if (screens)
        for (const auto& s : screens->all())
            ids.push_back(s->id());
    return ids;
}

PixelSize PortalDisplaySources::pointSize() const {
    const auto chosen = consent->chosen();
    if (chosen && chosen->size.width > 0 && chosen->size.height > 0) return chosen->size;
    // A portal that gave no size: the pictures', else a nominal one.
    if (const auto pictured = consent->pictureSize()) return *pictured;
    return nominalSize;
}

std::vector<uint32_t> PortalDisplaySources::activeDisplays() {
    std::vector<uint32_t> ids{ShareTarget::mainDisplayID};
    if (screens)
        for (const auto& s : screens->all())
            if (s->pixels()) ids.push_back(s->id());
    return ids;
}

std::map<uint32_t, std::string> PortalDisplaySources::screenNames() {
    const auto chosen = consent->chosen();
    std::string name = "Chosen when sharing starts";
    if (chosen)
        name = chosen->sourceType == PortalSourceTypes::window ? "Shared window" : "Shared screen";
    return {{ShareTarget::mainDisplayID, name}};
}

std::optional<SourceFrame> PortalDisplaySources::displayBounds(uint32_t displayID) {
    if (const auto s = screen(displayID)) return screenBounds(*s);
    if (displayID != ShareTarget::mainDisplayID) return std::nullopt;
    const PixelSize size = pointSize();
    return SourceFrame{0, 0, static_cast<double>(size.width), static_cast<double>(size.height)};
}

// Virtual screens are tried before the main display. Left and top edges belong to a display, right
// and bottom ones do not: on a 1920 x 1080 desktop x 1919.5 is inside and x 1920 is not, so a
// neighbour starting at 1920 takes that point alone.
std::optional<uint32_t> PortalDisplaySources::displayAt(double x, double y) {
    if (screens)
        for (const auto& s : screens->all()) {
            const auto frame = s->pixels() ? screenBounds(*s) : std::nullopt;
            if (frame && x >= frame->x && y >= frame->y && x < frame->x + frame->width &&
                y < frame->y + frame->height)
                return s->id();
        }
    const PixelSize size = pointSize();
    if (x < 0 || y < 0 || x >= static_cast<double>(size.width) ||
        y >= static_cast<double>(size.height))
        return std::nullopt;
    return ShareTarget::mainDisplayID;
}

// The scale lies in the ratio of the two sizes: 1280 x 720 points with 2560 x 1440 pictures means
// two pixels to a point. Until a picture size is known, pixels equal points.
std::optional<DisplayModeInfo> PortalDisplaySources::displayMode(uint32_t displayID) {
    if (const auto s = screen(displayID)) {
        const PixelSize points = s->points();
        const auto pixels = s->pixels().value_or(points);
        return DisplayModeInfo{points.width, points.height, pixels.width, pixels.height};
    }
    if (displayID != ShareTarget::mainDisplayID) return std::nullopt;
    const PixelSize points = pointSize();
    const PixelSize pixels = consent->pictureSize().value_or(points);
    return DisplayModeInfo{points.width, points.height, pixels.width, pixels.height};
}

int32_t PortalDisplaySources::ownPID() {
    return static_cast<int32_t>(getpid());
}

}  // namespace vellox::display
