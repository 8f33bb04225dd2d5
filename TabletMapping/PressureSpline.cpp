/*
 * Turns a few control points into a smooth pressure curve. The constructor computes the tangents
 * once, and value() then finds the piece holding the input and evaluates its cubic from the two
 * end points and their tangents. The constructor itself checks nothing: points from outside go
 * through checked(), while the other factories supply their own.
 */
#include "TabletMapping/PressureSpline.h"

#include "TabletMapping/FirmnessCurve.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vellox::mapping {

namespace {

// Keeps near-coincident points from dividing by zero.
constexpr double minimumSpan = 1e-6;

bool isUnit(double v) {
    return std::isfinite(v) && v >= 0 && v <= 1;
}

}  // namespace

PressureSpline::PressureSpline(std::vector<MapPoint> points)
    : points_(std::move(points)), slopes_(monotoneSlopes(points_)) {}

std::optional<PressureSpline> PressureSpline::checked(std::vector<MapPoint> points) {
    if (points.size() < minPoints || points.size() > maxPoints) return std::nullopt;
    for (const MapPoint& p : points) {
        if (!isUnit(p.x) || !isUnit(p.y)) return std::nullopt;
    }
    if (points.front().x != 0 || points.back().x != 1) return std::nullopt;
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (!(points[i].x > points[i - 1].x)) return std::nullopt;
    }
    return PressureSpline(std::move(points));
}

PressureSpline PressureSpline::fromFirmness(double firmness) {
    std::vector<MapPoint> points;
    points.reserve(firmnessSamples.size());
    for (double x : firmnessSamples)
        points.push_back({x, FirmnessCurve::apply(x, firmness)});
    // Skips checked(), since firmnessSamples already rises from 0 to 1.
    return PressureSpline(std::move(points));
}

const PressureSpline& PressureSpline::linear() {
    // Both tangents come out as 1, which reduces the cubic to y = x.
    static const PressureSpline spline(std::vector<MapPoint>{{0, 0}, {1, 1}});
    return spline;
}

std::vector<double> PressureSpline::monotoneSlopes(const std::vector<MapPoint>& points) {
    const std::size_t n = points.size();
    if (n < 2) return std::vector<double>(n, 0.0);

    std::vector<double> secants(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        secants[i] =
            (points[i + 1].y - points[i].y) / std::max(points[i + 1].x - points[i].x, minimumSpan);
    }

    std::vector<double> m(n);
    m[0] = secants[0];
    m[n - 1] = secants[n - 2];
    for (std::size_t i = 1; i + 1 < n; ++i) {
        // Where the curve turns or runs flat the tangent is 0, so it does not swing past the
        // control point.
        m[i] = secants[i - 1] * secants[i] <= 0 ? 0 : (secants[i - 1] + secants[i]) / 2;
    }

    // Each step sees the tangents the step before it changed.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        double d = secants[i];
        // A flat piece needs level tangents at both ends to stay flat; this also avoids dividing
        // by zero below.
        if (d == 0) {
            m[i] = 0;
            m[i + 1] = 0;
            continue;
        }
        double a = m[i] / d;
        double b = m[i + 1] / d;
        double sum = a * a + b * b;
        // Tangents relative to the secant are pulled back to a length of 3, which keeps the piece
        // monotone. With a = 4 and b = 3 the sum is 25, tau is 0.6, and they become 2.4 and 1.8.
        if (sum > 9) {
            double tau = 3 / std::sqrt(sum);
            m[i] = tau * a * d;
            m[i + 1] = tau * b * d;
        }
    }
    return m;
}

double PressureSpline::value(double at) const {
    if (!std::isfinite(at)) return 0;
    double x = std::clamp(at, 0.0, 1.0);
    const std::size_t n = points_.size();
    if (n < 2) return 0;

    // The last piece is the default, so the loop tests only the earlier ones; an input exactly on
    // an inner point uses the piece to its left.
    std::size_t i = n - 2;
    for (std::size_t k = 0; k + 2 < n; ++k) {
        if (x <= points_[k + 1].x) {
            i = k;
            break;
        }
    }

    const MapPoint& p0 = points_[i];
    const MapPoint& p1 = points_[i + 1];
    double h = p1.x - p0.x;
    if (!(h > 0)) h = minimumSpan;
    double t = (x - p0.x) / h;
    double t2 = t * t;
    double t3 = t2 * t;
    // The tangents are scaled by h because t runs over 0...1 in each piece. At t = 0 only p0.y
    // remains and at t = 1 only p1.y, so the curve passes through its points.
    double y = (2 * t3 - 3 * t2 + 1) * p0.y + (t3 - 2 * t2 + t) * h * slopes_[i] +
               (3 * t2 - 2 * t3) * p1.y + (t3 - t2) * h * slopes_[i + 1];
    if (!std::isfinite(y)) return 0;
    return std::clamp(y, 0.0, 1.0);
}

}  // namespace vellox::mapping
