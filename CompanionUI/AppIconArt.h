#pragma once

#include <QIcon>
#include <QImage>

namespace vellox::companion {

// The app's icon, as the launcher, the task switcher and the window frames show it: the mark in
// white on the dark brand disc. Drawn, like every mark of the app; the package ships it rendered
// at the usual sizes beside its SVG.
QImage appIconImage(int side);
// The icon theme's "vellox" when installed, else the drawn one at the usual sizes.
QIcon appIcon();

}  // namespace vellox::companion
