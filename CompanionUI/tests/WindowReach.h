#pragma once

#include <QStringList>

class QWidget;

namespace vellox::companion {

// The buttons of the top-level `window` that its user cannot reach: one outside the window, or
// inside a scroll area that cannot scroll it into its view, or in an area that lies outside the
// window itself. Each is named by its text (or accessible name).
QStringList unreachableButtons(QWidget* window);

}  // namespace vellox::companion
