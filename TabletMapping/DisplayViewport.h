#pragma once

#include "TabletMapping/MapGeometry.h"

#include <cstdint>
#include <optional>

// The geometry of Display mode's picture on the iPad: which Mac display is streamed, how the user
// wants it shown, and where it lands in the iPad's layout. Layout, content and visible rectangles
// are iPad layout points; a source frame is Mac desktop points; pixels are video pixels; crop,
// focus and hits are unit coordinates across the source. Nothing here throws.
namespace vellox::mapping {

// The values are the stored bytes.
enum class ViewportScale : uint8_t {
    fit = 0,           // the whole cropped source inside the layout
    fill = 1,          // the layout covered, the source cut off where it must be
    actualPixels = 2,  // one source pixel on a whole number of iPad pixels
};

std::optional<ViewportScale> viewportScaleFromRaw(uint8_t raw);

// One streamed Mac display. The generation changes whenever the stream is set up anew, so pen
// points from an older picture can be told apart.
struct VideoSource {
    uint32_t id = 0;
    uint32_t generation = 0;
    MapRect frame;   // Mac desktop points
    MapSize pixels;  // the video's size

    static constexpr double maxPixelSide = 16384;
    static constexpr double maxFrameSide = 65536;
    static constexpr double maxFrameOrigin = 1048576;

    // Nothing unless the frame origin and size and the pixel size are within the limits above; a
    // frame size has no lower bound here (a display being set up may report none yet).
    static std::optional<VideoSource> checked(uint32_t id, uint32_t generation, MapRect frame,
                                              MapSize pixels);

    // The same source with its frame at a new origin; nothing unless the origin is within the
    // limits and the frame and pixels have proper sizes.
    std::optional<VideoSource> moved(double toX, double y) const;

    bool operator==(const VideoSource&) const = default;
};

// How the user wants the source shown. The zoom is always held within 1...maxZoom and each focus
// coordinate within 0...1 (the unit point of the cropped source placed at the layout's centre);
// the crop is stored as given.
class ViewportSettings {
public:
    static constexpr double maxZoom = 8;
    static constexpr MapPoint centre{0.5, 0.5};

    ViewportScale scale = ViewportScale::fit;
    UnitRegion crop = UnitRegion::whole;

    // The standard settings: fit, the whole source, zoom 1, focus at the centre.
    ViewportSettings() = default;
    ViewportSettings(ViewportScale scale, UnitRegion crop, double zoom, MapPoint focus);

    static ViewportSettings standard() { return {}; }

    // Not finite, or at most 1, gives 1; above maxZoom gives maxZoom.
    static double clampedZoom(double zoom);
    // Not finite gives 0.5; otherwise held within 0...1.
    static double clampedUnit(double value);

    double zoom() const { return zoom_; }
    MapPoint focus() const { return focus_; }
    void setZoom(double zoom) { zoom_ = clampedZoom(zoom); }
    void setFocus(MapPoint focus) { focus_ = {clampedUnit(focus.x), clampedUnit(focus.y)}; }

    // Back to the whole source at zoom 1 and the centre; the scale stays.
    void resetView();

    bool operator==(const ViewportSettings&) const = default;

private:
    double zoom_ = 1;
    MapPoint focus_ = centre;
};

// Where a touch on the layout falls on the source.
struct ViewportHit {
    MapPoint unit;        // a unit point of the whole source
    bool inside = false;  // the touch lay on the visible picture

    bool operator==(const ViewportHit&) const = default;
};

// The source placed in the layout under some settings.
class DisplayViewport {
public:
    static constexpr double minScreenScale = 1;
    static constexpr double maxScreenScale = 4;

    // Nothing when the screen scale is outside 1...4 or the settings leave no visible picture.
    static std::optional<DisplayViewport> make(const VideoSource& source, MapRect layout,
                                               double screenScale,
                                               const ViewportSettings& settings);

    const VideoSource& source() const { return source_; }
    MapRect layout() const { return layout_; }
    double screenScale() const { return screenScale_; }
    // The settings used, with the focus that was actually achieved.
    const ViewportSettings& settings() const { return settings_; }
    MapRect content() const { return content_; }  // the whole cropped source; may pass the layout
    MapRect visible() const { return visible_; }  // content within the layout; never empty

    // A touch off the picture is held to its nearest edge (a non-finite coordinate to the
    // picture's centre) and reported as not inside.
    ViewportHit hit(MapPoint point) const;

    // Where a unit point of the source lies in the layout, unclamped.
    MapPoint layoutPoint(MapPoint forUnit) const;

    // The part of the source that is visible; the whole source when that cannot be worked out.
    UnitRegion visibleRegion() const;

    double pointsPerSourcePixel() const;

    // Settings at a new zoom that keep the source point under the anchor in place.
    ViewportSettings zoomed(double to, MapPoint around) const;

    // Settings after dragging the picture by a layout-point delta: dragging right moves the focus
    // left.
    ViewportSettings panned(double dx, double dy) const;

    bool operator==(const DisplayViewport&) const = default;

private:
    DisplayViewport() = default;

    VideoSource source_;
    MapRect layout_;
    double screenScale_ = 1;
    ViewportSettings settings_;
    MapRect content_;
    MapRect visible_;
};

}  // namespace vellox::mapping
