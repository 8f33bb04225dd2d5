#pragma once

#include "VelloxCompanionCore/DisplayArrangement.h"

#include <functional>
#include <vector>

namespace vellox::app {

// Qt's screens as the adapters report them: every screen, y growing upwards, the primary one
// first and marked main.
std::vector<companion::DisplayArrangement::Display> currentScreens();

// Calls `changed` with the screens whenever one is added, removed, moved or resized, or the
// primary one changes. Main thread.
void followScreens(
    std::function<void(const std::vector<companion::DisplayArrangement::Display>&)> changed);

}  // namespace vellox::app
