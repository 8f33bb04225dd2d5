#include "VelloxCompanionCore/DiagnosticsFeed.h"

#include <cmath>
#include <cstdio>

namespace vellox::companion::DiagnosticsFeed {

std::string millis(std::optional<double> milliseconds) {
    if (!milliseconds || !std::isfinite(*milliseconds)) return "\u2014";
    char text[400];
    if (*milliseconds < 1) {
        // Adding 0 turns a negative zero into zero.
        std::snprintf(text, sizeof text, "%.1f ms", std::round(*milliseconds * 10) / 10 + 0.0);
    } else {
        std::snprintf(text, sizeof text, "%.0f ms", std::round(*milliseconds));
    }
    return text;
}

}  // namespace vellox::companion::DiagnosticsFeed
