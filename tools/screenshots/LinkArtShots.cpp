// The drawn link picture of the iPad page in each of its states, and its desk at a larger size.

#include "CompanionUI/MacLinkArt.h"
#include "tools/screenshots/Shots.h"

#include <QPainter>

namespace vellox::screenshots {

namespace {

using receiver::ReceiverRoute;

QWidget* linkArt(std::optional<ReceiverRoute> route, bool still, QSize size) {
    auto* art = new companion::MacLinkArt;
    art->setRoute(route);
    art->setStill(still);
    art->setClock([] { return 0.0; });
    art->setFixedSize(size);
    return onSurface(art, size.width() + 32);
}

void add(ShotList& shots) {
    shots.push_back({"link-art-waiting", [] { return linkArt({}, true, {520, 170}); }});
    shots.push_back({"link-art-usb", [] {
                         return linkArt(ReceiverRoute::usb, false, {520, 170});
                     }});
    shots.push_back({"link-art-wifi", [] {
                         return linkArt(ReceiverRoute::wifi, false, {520, 170});
                     }});
    // The preview size of the iPad page, and a large one to check the drawing's details.
    shots.push_back({"link-art-usb-small", [] {
                         return linkArt(ReceiverRoute::usb, false, {300, 110});
                     }});
    shots.push_back({"link-art-usb-large", [] {
                         return linkArt(ReceiverRoute::usb, false, {1560, 510});
                     }});
    shots.push_back({"link-art-tall", [] { return linkArt({}, true, {260, 300}); }});
}

const ShotRegistration registration(add);

}  // namespace

}  // namespace vellox::screenshots
