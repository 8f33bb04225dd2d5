/*
 * Turns successive link readings into short notice texts by comparing each route and grade with
 * the last pair taken as known. A change seen while drawing leaves that pair alone and parks the
 * reading; the pen lift feeds it back through the same check.
 */
#include "VelloxCompanionCore/PulseNoticeTracker.h"

#include "VelloxCompanionCore/PulseChip.h"

namespace vellox::companion {

using link::LinkQualityRoute;

std::optional<std::string>
PulseNoticeTracker::update(const std::optional<link::LinkQualityReading>& reading, bool drawing) {
    if (!reading) {
        shown.reset();
        pending.reset();
        return std::nullopt;
    }
    const Key key{reading->route, reading->grade};
    if (!shown) {
        shown = key;
        return std::nullopt;
    }
    const bool wasCable = shown->route == LinkQualityRoute::usb;
    // A return to the known pair also drops the parked reading, so a grade that goes from good to
    // fair and back within one stroke says nothing at the lift.
    if ((key.route == LinkQualityRoute::usb) != wasCable || key == *shown) {
        shown = key;
        pending.reset();
        return std::nullopt;
    }
    if (drawing) {
        pending = reading;
        return std::nullopt;
    }
    const bool routeChanged = key.route != shown->route;
    shown = key;
    pending.reset();
    return text(*reading, routeChanged);
}

std::optional<std::string> PulseNoticeTracker::penLifted() {
    if (!pending) return std::nullopt;
    // Copied because update clears pending before it builds the text from its argument.
    const auto reading = *pending;
    pending.reset();
    return update(reading, false);
}

std::string PulseNoticeTracker::text(const link::LinkQualityReading& reading, bool routeChanged) {
    const PulseChip chip(reading);
    const std::string separator = " \u00B7 ";
    std::string notice =
        routeChanged ? "Switched to " + chip.route : chip.route + separator + chip.word;
    if (chip.ms) notice += separator + *chip.ms;
    return notice;
}

}  // namespace vellox::companion
