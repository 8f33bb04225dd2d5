/*
 * Turns delay history into what a graph needs: buckets of one or three seconds, canvas coordinates
 * and line pieces per route. buckets() groups the points of a span, and DelayPlotGeometry, built
 * for the same span and its latest second, places those buckets and cuts them into pieces in
 * line(). The remaining functions give the styles and the spoken texts.
 */
#include "CompanionUI/Presentation/DelayGraphPlot.h"

#include <algorithm>

namespace vellox::companion {

using diagnostics::DiagRoute;
using diagnostics::HistoryRange;

namespace DelayGraphPlot {

uint32_t bucketSeconds(HistoryRange range) {
    return range == HistoryRange::oneMinute ? 1 : 3;
}

std::vector<DelayBucket> buckets(const diagnostics::DelayHistory& history, HistoryRange range) {
    const auto window = history.window(range);
    const uint32_t width = bucketSeconds(range);
    std::vector<DelayBucket> result;
    std::optional<uint32_t> group;  // the open group's quotient
    for (const auto& point : window.points) {
        // With a width of 3, seconds 7, 8 and 9 have quotients 2, 2 and 3, so they make two
        // buckets with t 8 and 9. Groups hang on the absolute second, so they keep their borders
        // as the window moves on. Each point is compared only with the open group, which needs the
        // points in time order.
        const uint32_t quotient = point.t / width;
        if (!group || *group != quotient) {
            result.push_back(DelayBucket{});
            group = quotient;
        }
        DelayBucket& bucket = result.back();
        bucket.t = point.t;
        // A point without a route leaves the earlier one standing, so a bucket's route and its
        // largest delay can come from different points.
        if (point.route) bucket.route = point.route;
        if (point.delayMs)
            bucket.ms = bucket.ms ? std::max(*bucket.ms, *point.delayMs) : *point.delayMs;
    }
    return result;
}

bool hasData(const std::vector<DelayBucket>& buckets) {
    return std::any_of(buckets.begin(), buckets.end(),
                       [](const DelayBucket& bucket) { return bucket.ms.has_value(); });
}

RouteStyle routeStyle(DiagRoute route) {
    switch (route) {
    case DiagRoute::usb: return {MacPalette::text, {}, "USB"};
    case DiagRoute::wifi: return {MacPalette::graphInk, {}, "Wi-Fi"};
    // Leaves the switch for the return below, which therefore also covers a value outside the
    // enum.
    case DiagRoute::direct: break;
    }
    return {MacPalette::tertiaryText, {4, 3}, "Direct"};
}

std::string accessibilityLabel(HistoryRange range) {
    return range == HistoryRange::oneMinute ? "Delay over the last minute"
                                            : "Delay over the last 10 minutes";
}

std::string accessibilityValue(const diagnostics::DelayHistory& history, HistoryRange range) {
    std::string value;
    for (const auto& mark : history.window(range).marks) {
        if (!value.empty()) value += ", ";
        value += mark.label();
    }
    return value;
}

}  // namespace DelayGraphPlot

// The span is one less than the number of seconds, as 60 points have 59 steps between them: with
// latest second 100 the left edge is 41. The minimum of 1 keeps the plot sizes positive on a tiny
// canvas.
DelayPlotGeometry::DelayPlotGeometry(double width, double height, HistoryRange range,
                                     std::optional<uint32_t> latestSecond)
    : width_(width), plotWidth_(std::max(width - left, 1.0)),
      plotHeight_(std::max(height - top - bottom, 1.0)),
      span_(static_cast<int64_t>(diagnostics::seconds(range)) - 1),
      // Signed: a history younger than the span starts left of second 0.
      start_(static_cast<int64_t>(latestSecond.value_or(0)) - span_) {}

double DelayPlotGeometry::x(uint32_t t) const {
    // The subtraction is done in signed 64 bits because start_ can be negative. Second start_
    // lands on left, the latest one on left + plotWidth_.
    return plotWidth_ * static_cast<double>(static_cast<int64_t>(t) - start_) /
               static_cast<double>(span_) +
           left;
}

double DelayPlotGeometry::y(double ms) const {
    // Written as a negation so that NaN ends on the bottom line too, along with zero and negative
    // values.
    if (!(ms > 0)) return plotBottom();
    // At a plot height of 100, 25 ms gives 50 + 16 = 66, and 80 ms is capped at 50 and gives 16,
    // the top of the plot.
    return plotHeight_ * (1 - std::min(ms, DelayGraphPlot::scaleMs) / DelayGraphPlot::scaleMs) +
           top;
}

std::vector<DelaySegment> DelayPlotGeometry::line(const std::vector<DelayBucket>& buckets) const {
    std::vector<DelaySegment> pieces;
    std::optional<DelaySegment> open;
    auto close = [&] {
        if (open) pieces.push_back(std::move(*open));
        // A moved-from optional still counts as set, so it has to be reset explicitly.
        open.reset();
    };
    for (const auto& bucket : buckets) {
        if (!bucket.ms || !bucket.route) {
            // A piece a gap ends is stroked: one of a single point has no length and leaves no
            // mark, so it is not drawn at all.
            if (open && open->points.size() == 1) open.reset();
            close();
            continue;
        }
        const PlotPoint p{x(bucket.t), y(*bucket.ms)};
        if (!open) {
            open = DelaySegment{*bucket.route, {p}};
            continue;
        }
        // The point goes in before the route is compared, so both pieces share it and the line has
        // no break: USB at A and B, then Wi-Fi at C, gives USB A-B-C and a new Wi-Fi piece from C.
        open->points.push_back(p);
        if (*bucket.route != open->route) {
            close();
            open = DelaySegment{*bucket.route, {p}};
        }
    }
    close();
    return pieces;
}

}  // namespace vellox::companion
