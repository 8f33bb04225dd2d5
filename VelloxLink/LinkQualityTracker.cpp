#include "VelloxLink/LinkQualityTracker.h"

#include <algorithm>

namespace vellox::link {

std::optional<LinkQualityReading> LinkQualityTracker::update(const LinkQualityInput& input) {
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

    if (!raw->causes.empty()) lastBadCauses = raw->causes;
    std::vector<LinkCause> published;
    if (isBad(grade)) {
        published = raw->causes.empty() ? lastBadCauses : raw->causes;
    } else {
        lastBadCauses.clear();
    }

    LinkQualityReading next = std::move(*raw);
    next.grade = grade;
    next.causes = std::move(published);
    reading = next;
    return reading;
}

void LinkQualityTracker::reset() {
    reading.reset();
    worse.clear();
    better.clear();
    lastBadCauses.clear();
}

}  // namespace vellox::link
