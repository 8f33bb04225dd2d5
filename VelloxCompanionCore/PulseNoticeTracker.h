#pragma once

#include "VelloxLink/LinkQuality.h"

#include <optional>
#include <string>

namespace vellox::companion {

// Decides when a change of the pen link's route or grade deserves a short notice: never for the
// first reading or a move between the cable and Wi-Fi (the user did that), and never while the
// user draws; a change seen while drawing is told when the pen lifts.
struct PulseNoticeTracker {
    struct Key {
        link::LinkQualityRoute route = link::LinkQualityRoute::usb;
        link::LinkGrade grade = link::LinkGrade::excellent;
        bool operator==(const Key&) const = default;
    };

    std::optional<Key> shown;
    std::optional<link::LinkQualityReading> pending;

    std::optional<std::string> update(const std::optional<link::LinkQualityReading>& reading,
                                      bool drawing);
    std::optional<std::string> penLifted();

    // "Switched to <route>[ · <n> ms]" for a new route, else "<route> · <grade>[ · <n> ms]".
    static std::string text(const link::LinkQualityReading& reading, bool routeChanged);

    bool operator==(const PulseNoticeTracker&) const = default;
};

}  // namespace vellox::companion
