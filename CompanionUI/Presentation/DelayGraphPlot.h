#pragma once

#include "CompanionUI/Presentation/MacPalette.h"
#include "VelloxDiagnostics/DelayHistory.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the delay graph of the diagnostics page draws, worked out without a toolkit: the span's
// points grouped into buckets, the canvas geometry and the line split into pieces per route.
namespace vellox::companion {

// One plotted point: the newest second of its group, its newest route and its largest delay.
struct DelayBucket {
    uint32_t t = 0;
    std::optional<diagnostics::DiagRoute> route;
    std::optional<double> ms;

    bool operator==(const DelayBucket&) const = default;
};

struct PlotPoint {
    double x = 0;
    double y = 0;

    bool operator==(const PlotPoint&) const = default;
};

// One piece of the delay line in one route's style, stroked as a path. Only the piece still open
// after the last bucket can be a single point, and it is drawn as a dot.
struct DelaySegment {
    diagnostics::DiagRoute route = diagnostics::DiagRoute::usb;
    std::vector<PlotPoint> points;

    bool isDot() const { return points.size() == 1; }
    bool operator==(const DelaySegment&) const = default;
};

// How a route is drawn in the graph and its legend.
struct RouteStyle {
    Rgba colour;
    std::vector<double> dash;  // on, off lengths in points; empty for a solid line
    std::string_view legend;
};

namespace DelayGraphPlot {

inline constexpr double lineWidth = 1.6;
inline constexpr double dotDiameter = 3;
inline constexpr double scaleMs = 50;
inline constexpr std::array<int, 6> gridValues{0, 10, 20, 30, 40, 50};
inline constexpr std::array<diagnostics::DiagRoute, 3> legendRoutes{
    diagnostics::DiagRoute::usb, diagnostics::DiagRoute::wifi, diagnostics::DiagRoute::direct};
inline constexpr std::string_view emptyHint = "Draw with the Pencil to see the delay";

// 1 s for the minute, 3 s for ten minutes.
uint32_t bucketSeconds(diagnostics::HistoryRange range);

// The span's points grouped by whole bucket, oldest first; every group becomes a bucket, the
// newest (still filling) one included.
std::vector<DelayBucket> buckets(const diagnostics::DelayHistory& history,
                                 diagnostics::HistoryRange range);

// True when some bucket has a delay to draw.
bool hasData(const std::vector<DelayBucket>& buckets);

RouteStyle routeStyle(diagnostics::DiagRoute route);

// "Delay over the last minute" or "Delay over the last 10 minutes".
std::string accessibilityLabel(diagnostics::HistoryRange range);
// The span's mark labels joined by ", ".
std::string accessibilityValue(const diagnostics::DelayHistory& history,
                               diagnostics::HistoryRange range);

}  // namespace DelayGraphPlot

// The canvas of the graph: a 24-point label column on the left, 16 points above the plot for the
// mark labels, 4 below; a fixed 0-50 ms scale; the newest second on the right edge.
class DelayPlotGeometry {
public:
    static constexpr double left = 24;
    static constexpr double top = 16;
    static constexpr double bottom = 4;

    DelayPlotGeometry(double width, double height, diagnostics::HistoryRange range,
                      std::optional<uint32_t> latestSecond);

    double width() const { return width_; }
    double plotWidth() const { return plotWidth_; }
    double plotHeight() const { return plotHeight_; }
    double plotBottom() const { return plotHeight_ + top; }
    // The second on the left edge; below 0 while the history is younger than the span.
    int64_t start() const { return start_; }
    double x(uint32_t t) const;
    double y(double ms) const;

    // The delay line: a gap (a bucket without a delay or a route) ends the open piece; a change of
    // route ends it at the changing point, from which the next piece starts in the new style. A
    // lone bucket between gaps leaves no piece; one after the last gap is a dot.
    std::vector<DelaySegment> line(const std::vector<DelayBucket>& buckets) const;

private:
    double width_;
    double plotWidth_;
    double plotHeight_;
    int64_t span_;
    int64_t start_;
};

}  // namespace vellox::companion
