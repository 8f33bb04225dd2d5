#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "DisplayCore/InkPreviewPolicy.h"

namespace vellox::display {

// One vertex for the GPU: clip space (-1...1, y up), the point's alpha, and padding 0.
struct InkVertex {
    float x = 0;
    float y = 0;
    float alpha = 0;
    float padding = 0;
    bool operator==(const InkVertex&) const = default;
};

// The iPad's short-lived local ink, drawn over the video until a video frame is known to hold it.
// A fixed ring of points in time order; the oldest go first.
class InkPreviewTrail {
public:
    struct Point {
        double x = 0;  // view points
        double y = 0;
        double width = 0;
        uint64_t sampleNanos = 0;
        std::optional<uint64_t> fadeStart;
        bool startsStroke = false;
        bool operator==(const Point&) const = default;
    };

    explicit InkPreviewTrail(int64_t capacity = InkPreviewPolicy::trailCapacity,
                             uint64_t marginNanos = InkPreviewPolicy::marginNanos,
                             uint64_t fadeNanos = InkPreviewPolicy::fadeNanos,
                             uint64_t stallTimeoutNanos = InkPreviewPolicy::stallTimeoutNanos);

    bool isEmpty() const { return count_ == 0; }
    // The i-th live point from the oldest, or nothing past the end.
    std::optional<Point> point(int64_t at) const;

    // False (nothing taken) when x, y or the pressure is not finite. A full ring drops its oldest.
    bool append(uint64_t sampleNanos, double x, double y, double pressure);
    void endStroke() { strokeOpen_ = false; }
    void clear();

    // Starts the fade of every point that is older, by the margin, than a video frame's
    // evidence; returns how many began to fade.
    int64_t fadeCovered(uint64_t before, uint64_t now);
    // Fades points the video never covered, then drops those whose fade is over.
    void prune(uint64_t now);
    double alpha(const Point& of, uint64_t now) const;
    // Two triangles per visible segment, in clip space for a view of width x height points.
    // Returns the vertices written; stops before a quad that would not fit.
    std::size_t vertices(std::span<InkVertex> into, uint64_t now, double width,
                         double height) const;

    int64_t capacity() const { return capacity_; }
    int64_t count() const { return count_; }
    bool strokeOpen() const { return strokeOpen_; }
    std::optional<std::pair<double, double>> tailAnchor() const { return tailAnchor_; }

private:
    Point& live(int64_t i) { return storage_[static_cast<std::size_t>((head_ + i) % capacity_)]; }
    const Point& live(int64_t i) const {
        return storage_[static_cast<std::size_t>((head_ + i) % capacity_)];
    }
    void dropOldest();

    int64_t capacity_;
    uint64_t marginNanos_;
    uint64_t fadeNanos_;
    uint64_t stallTimeoutNanos_;
    std::vector<Point> storage_;
    int64_t head_ = 0;
    int64_t count_ = 0;
    bool strokeOpen_ = false;
    std::optional<std::pair<double, double>> tailAnchor_;
};

}  // namespace vellox::display
