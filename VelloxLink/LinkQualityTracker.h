#pragma once

#include "VelloxLink/LinkQuality.h"

#include <optional>
#include <vector>

namespace vellox::link {

// The published link grade with hysteresis, so the shown grade does not flicker: it drops after two
// worse readings in a row (to the better of them) and rises after three better ones (to the worst
// of them). A held fair or poor grade keeps naming the causes of the last bad raw reading. Lives on
// the receiver queue; reset when the controlling link changes.
struct LinkQualityTracker {
    static constexpr std::size_t worseReadingsToDrop = 2;
    static constexpr std::size_t betterReadingsToRise = 3;

    std::optional<LinkQualityReading> reading;  // the last published reading
    std::vector<LinkGrade> worse;   // raw grades of consecutive readings worse than the published
    std::vector<LinkGrade> better;  // the same for better ones
    std::vector<LinkCause> lastBadCauses;

    // Grades the input and returns the reading to publish (also stored). Without a raw reading the
    // stored one comes back unchanged; a change of route starts afresh.
    std::optional<LinkQualityReading> update(const LinkQualityInput& input);
    void reset();

    bool operator==(const LinkQualityTracker&) const = default;
};

}  // namespace vellox::link
