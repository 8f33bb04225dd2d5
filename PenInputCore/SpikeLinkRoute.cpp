/*
 * Converts raw numbers to link routes, with no route for an unknown number, and gives each route
 * its readable name.
 */
#include "PenInputCore/SpikeLinkRoute.h"

namespace vellox::probe {

std::optional<SpikeLinkRoute> spikeLinkRouteFromRaw(int64_t raw) {
    switch (raw) {
    case 0: return SpikeLinkRoute::wifi;
    case 1: return SpikeLinkRoute::usb;
    default: return std::nullopt;
    }
}

std::string_view description(SpikeLinkRoute route) {
    return route == SpikeLinkRoute::usb ? "USB" : "Wi-Fi";
}

}  // namespace vellox::probe
