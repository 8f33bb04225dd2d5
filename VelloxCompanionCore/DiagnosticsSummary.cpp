#include "VelloxCompanionCore/DiagnosticsSummary.h"

#include <algorithm>
#include <cmath>

namespace vellox::companion {

std::string DiagnosticsSummary::fpsText(double fps) {
    if (!std::isfinite(fps) || !(fps > 0)) return "0";
    return std::to_string(static_cast<long long>(std::round(std::min(fps, 1000.0))));
}

std::vector<DiagnosticsSummary::Counter>
DiagnosticsSummary::frameRateRows(const std::optional<diagnostics::FrameRateReading>& rates) {
    if (!rates || !rates->captureTarget) return {};
    std::string capture =
        fpsText(rates->captureFps.value_or(0)) + " fps of " + std::to_string(*rates->captureTarget);
    if (rates->displayHz) capture += " \u00B7 display " + std::to_string(*rates->displayHz) + " Hz";
    std::string present =
        rates->presentFps ? fpsText(*rates->presentFps) + " fps" : "Waiting for the iPad";
    return {{"Mac capture", std::move(capture)}, {"iPad present", std::move(present)}};
}

}  // namespace vellox::companion
