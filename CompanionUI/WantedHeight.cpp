/*
 * Caps a window at its content's height and passes each change on, to the owner's callback if set,
 * otherwise to the window's own refit.
 */
#include "CompanionUI/WantedHeight.h"

#include "CompanionUI/WindowFit.h"

#include <QLayout>
#include <QWidget>

namespace vellox::companion {

void WantedHeight::set(QWidget* window, int height, int width) {
    // `height_` starts at `least`, so a first call with that same height must still get through to
    // set the maximum.
    if (height == height_ && window->maximumHeight() == height) return;
    height_ = height;
    window->setMaximumHeight(height);
    window->updateGeometry();
    if (changed_)
        changed_();
    else if (window->isWindow())  // shown on its own (screenshots, tests)
        refitWindow(window, size(width), leastSize(width));
}

int layoutHeightAt(QLayout* layout, int width) {
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                       : layout->totalSizeHint().height();
}

}  // namespace vellox::companion
