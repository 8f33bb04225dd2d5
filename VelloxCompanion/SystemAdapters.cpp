#include "VelloxCompanion/SystemAdapters.h"

namespace vellox::companion {

std::optional<TargetApp> targetAppOf(const std::optional<RunningApp>& app,
                                     const std::optional<std::string>& ownBundleID) {
    if (!app) return std::nullopt;
    // The program never reports itself as the app in front.
    if (app->bundleID == ownBundleID) return std::nullopt;
    return TargetApp::make(app->name, app->version);
}

}  // namespace vellox::companion
