/*
 * Keeps recent pencil points in a ring and turns them into triangles. Points enter at the new end,
 * begin to fade when a video frame covers them or they grow too old, and leave at the old end once
 * faded. Fading and dropping both walk from the oldest point and stop early, which relies on
 * samples being appended in time order. Fades are timed by the caller's now, so prune must be
 * called for points to leave by age.
 */
#include "DisplayCore/InkPreviewTrail.h"

#include <cmath>

namespace vellox::display {

// Capacities below 3 become 2, so the modulo in live never divides by zero. storage_ is sized from
// capacity_, which must therefore stay declared before it.
InkPreviewTrail::InkPreviewTrail(int64_t capacity, uint64_t marginNanos, uint64_t fadeNanos,
                                 uint64_t stallTimeoutNanos)
    : capacity_(capacity < 3 ? 2 : capacity), marginNanos_(marginNanos), fadeNanos_(fadeNanos),
      stallTimeoutNanos_(stallTimeoutNanos), storage_(static_cast<std::size_t>(capacity_)) {}

std::optional<InkPreviewTrail::Point> InkPreviewTrail::point(int64_t at) const {
    if (at < 0 || at >= count_) return std::nullopt;
    return live(at);
}

bool InkPreviewTrail::append(uint64_t sampleNanos, double x, double y, double pressure) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(pressure)) return false;
    // Making room first matters: in a full ring, live(count_) is the slot of the oldest point.
    if (count_ == capacity_) dropOldest();
    live(count_) =
        Point{x, y, InkPreviewPolicy::width(pressure), sampleNanos, std::nullopt, !strokeOpen_};
    ++count_;
    strokeOpen_ = true;
    return true;
}

// The ring must not be empty. The point is copied because its position is still needed after head_
// moves on.
void InkPreviewTrail::dropOldest() {
    const Point dropped = live(0);
    head_ = (head_ + 1) % capacity_;
    --count_;
    // The new oldest point's segment still starts where the dropped one was, unless it begins
    // a stroke of its own.
    if (count_ == 0 || live(0).startsStroke) {
        tailAnchor_.reset();
    } else {
        tailAnchor_ = std::pair{dropped.x, dropped.y};
    }
}

void InkPreviewTrail::clear() {
    head_ = 0;
    count_ = 0;
    strokeOpen_ = false;
    tailAnchor_.reset();
}

int64_t InkPreviewTrail::fadeCovered(uint64_t before, uint64_t now) {
    int64_t started = 0;
    for (int64_t i = 0; i < count_; ++i) {
        Point& p = live(i);
        // A fade that has begun is never restarted, so repeated evidence does not prolong it.
        if (p.fadeStart) continue;
        // Saturating: a sample near the top of the range is never "covered".
        const bool covered = p.sampleNanos < before && before - p.sampleNanos > marginNanos_;
        // Later points are newer, so none of them can be covered either. With a margin of 100 ms
        // and evidence at 500 ms, a sample at 399 ms fades and one at 400 ms does not.
        if (!covered) break;
        p.fadeStart = now;
        ++started;
    }
    return started;
}

void InkPreviewTrail::prune(uint64_t now) {
    for (int64_t i = 0; i < count_; ++i) {
        Point& p = live(i);
        if (p.fadeStart) continue;
        // Testing now against the sample first keeps the subtraction from wrapping for samples
        // ahead of now. An age equal to the timeout already counts.
        if (now < p.sampleNanos || now - p.sampleNanos < stallTimeoutNanos_) break;
        p.fadeStart = now;
    }
    // Only the oldest point can leave the ring, so a finished point behind an unfinished one
    // waits, drawn with alpha 0.
    while (count_ > 0) {
        const Point& p = live(0);
        if (!p.fadeStart) break;
        const bool over = fadeNanos_ == 0 ? now >= *p.fadeStart
                                          : now >= *p.fadeStart && now - *p.fadeStart >= fadeNanos_;
        if (!over) break;
        dropOldest();
    }
    // After the ink has run out, the next sample is marked as starting a stroke even if endStroke
    // was not called.
    if (count_ == 0) strokeOpen_ = false;
}

// Falls linearly from 1 to 0: 20 ms into an 80 ms fade gives 0.75. A fade start later than now
// counts as not begun.
double InkPreviewTrail::alpha(const Point& of, uint64_t now) const {
    if (!of.fadeStart || now < *of.fadeStart) return 1;
    if (fadeNanos_ == 0) return 0;
    const uint64_t elapsed = now - *of.fadeStart;
    if (elapsed >= fadeNanos_) return 0;
    return 1 - static_cast<double>(elapsed) / static_cast<double>(fadeNanos_);
}

std::size_t InkPreviewTrail::vertices(std::span<InkVertex> into, uint64_t now, double width,
                                      double height) const {
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return 0;
    std::size_t written = 0;
    for (int64_t i = 0; i < count_; ++i) {
        const Point& p = live(i);
        const double a = alpha(p, now);
        // A faded point draws nothing, but its position still serves as the start of the next
        // segment.
        if (a <= 0) continue;
        double u = p.x, v = p.y;
        // A point that starts a stroke keeps u and v on itself, giving a segment of zero length.
        if (p.startsStroke) {
        } else if (i > 0) {
            u = live(i - 1).x;
            v = live(i - 1).y;
        } else if (tailAnchor_) {
            u = tailAnchor_->first;
            v = tailAnchor_->second;
        }
        if (into.size() - written < 6) break;

        const double m = p.x, o = p.y;
        const double length = std::hypot(m - u, o - v);
        // Avoids dividing by zero. The assumed direction along x turns a lone point into a square
        // with sides of p.width.
        const double dx = length <= 1e-9 ? 1 : (m - u) / length;
        const double dy = length <= 1e-9 ? 0 : (o - v) / length;
        const double h = p.width / 2;
        const double ax = h * dx, by = h * dy;
        // Maps view coordinates to clip space and flips y: the top edge, y = 0, becomes 1 and the
        // bottom becomes -1.
        const auto vertex = [&](double x, double y) {
            return InkVertex{static_cast<float>(x / width * 2 - 1),
                             static_cast<float>(1 - y / height * 2), static_cast<float>(a), 0};
        };
        // The segment lengthened by h at both ends and widened by h to either side.
        const InkVertex c1 = vertex(u - ax - by, v + ax - by);
        const InkVertex c2 = vertex(u - ax + by, v - ax - by);
        const InkVertex c3 = vertex(m + ax - by, o + ax + by);
        const InkVertex c4 = vertex(m + ax + by, o + by - ax);
        // The two triangles share the edge from c2 to c3 and together fill the rectangle.
        for (const InkVertex& c : {c1, c2, c3, c3, c2, c4})
            into[written++] = c;
    }
    return written;
}

}  // namespace vellox::display
