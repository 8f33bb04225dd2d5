/*
 * Smooths raw Wi-Fi grades into the one that is shown. update() grades the input, compares the
 * result with the published reading, and lets a different grade through only once its streak in
 * worse or better is long enough. Measurements are taken fresh from each raw reading; just the
 * grade and causes can be held back.
 */
#include "VelloxLink/LinkQualityTracker.h"

#include <algorithm>

namespace vellox::link {

std::optional<LinkQualityReading> LinkQualityTracker::update(const LinkQualityInput& input) {
    // Must run before grading, so the old route's grade and streaks cannot hold back the new one;
    // if grading then yields nothing, nothing is returned.
    if (reading && reading->route != input.route) reset();
    auto raw = LinkQuality::grade(input);
    if (!raw) return reading;

    LinkGrade grade = raw->grade;
    if (reading) {
        const LinkGrade current = reading->grade;
        if (grade > current) {
            better.clear();
            worse.push_back(grade);
            if (worse.size() >= worseReadingsToDrop) {
                // A higher value is a worse grade, so the minimum is the milder one: published 0,
                // then raw 1 and 2, publishes 1.
                grade = *std::min_element(worse.begin(), worse.end());
                worse.clear();
            } else {
                grade = current;
            }
        } else if (grade < current) {
            worse.clear();
            better.push_back(grade);
            if (better.size() >= betterReadingsToRise) {
                grade = *std::max_element(better.begin(), better.end());
                better.clear();
            } else {
                grade = current;
            }
        } else {
            worse.clear();
            better.clear();
        }
    }

    // A fair or poor grade shows the raw reading's causes, or the last ones seen when it has none.
    LinkQualityReading next = std::move(*raw);
    if (!next.causes.empty()) lastBadCauses = next.causes;
    // Decided by the published grade, not the raw one: a first bad reading under a good grade
    // shows no causes yet.
    if (!isBad(grade)) {
        lastBadCauses.clear();
        next.causes.clear();
    } else if (next.causes.empty()) {
        next.causes = lastBadCauses;
    }
    next.grade = grade;
    reading = std::move(next);
    return reading;
}

void LinkQualityTracker::reset() {
    reading.reset();
    worse.clear();
    better.clear();
    lastBadCauses.clear();
}

}  // namespace vellox::link
