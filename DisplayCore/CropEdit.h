#pragma once

#include <optional>

#include "DisplayCore/DisplayCrop.h"

namespace vellox::display {

// The crop the user is editing on the iPad, as fractions of the source (y grows downwards). The
// corners resize it, the body moves it, and it never gets smaller than a crop can be on the wire.
struct CropEdit {
    enum class Handle { topLeft, topRight, bottomLeft, bottomRight, body };

    // A little above the wire's smallest span, so a crop converted back never falls below it.
    static constexpr double minimumSpan = 3277.0 / 65535.0 + 0.000001;

    struct Point {
        double x = 0;
        double y = 0;
    };
    // The crop's rectangle in view coordinates.
    struct Frame {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
    };

    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;

    CropEdit() = default;
    explicit CropEdit(const DisplayCrop& crop);

    // The crop on the wire; the full crop when the fractions make none.
    DisplayCrop crop() const;
    // The handle under a point: a corner within the tolerance (the nearest; on a tie the first of
    // top-left, top-right, bottom-left, bottom-right), else the body when the point is inside the
    // frame, edges included. Nothing for a non-finite point.
    static std::optional<Handle> handle(Point point, Point tolerance, const Frame& frame);
    // Moves the handle by a delta in fractions; a non-finite delta changes nothing.
    void drag(Handle handle, Point delta);
    void reset();

    bool operator==(const CropEdit&) const = default;
};

}  // namespace vellox::display
