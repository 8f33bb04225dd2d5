#include "TabletMapping/DisplayPenMapper.h"

namespace vellox::mapping {

DisplayPenMapper::DisplayPenMapper(const VideoSource& source, MapRect layout, double screenScale,
                                   const ViewportSettings& settings)
    : source_(source), layout_(layout), screenScale_(screenScale), settings_(settings),
      viewport_(DisplayViewport::make(source, layout, screenScale, settings)) {}

bool DisplayPenMapper::update(const ViewportSettings& settings, bool busy) {
    bool applied = settings_.propose(settings, busy);
    if (applied) relayout();
    return applied;
}

void DisplayPenMapper::settle() {
    if (settings_.settle()) relayout();
}

void DisplayPenMapper::update(const VideoSource& source) {
    source_ = source;
    relayout();
}

void DisplayPenMapper::update(MapRect layout, double screenScale) {
    layout_ = layout;
    screenScale_ = screenScale;
    relayout();
}

std::optional<DisplayPenHit> DisplayPenMapper::hit(MapPoint point) const {
    if (!viewport_) return std::nullopt;
    return DisplayPenHit{viewport_->hit(point), source_.generation};
}

void DisplayPenMapper::relayout() {
    viewport_ = DisplayViewport::make(source_, layout_, screenScale_, settings_.current());
    // A focus the placement could not reach (the content would leave a gap) is replaced by the
    // one in effect, so later pans start from what the user sees. A waiting change is left alone.
    if (viewport_ && !settings_.pending() && !(viewport_->settings() == settings_.current())) {
        settings_.propose(viewport_->settings(), false);
    }
}

}  // namespace vellox::mapping
