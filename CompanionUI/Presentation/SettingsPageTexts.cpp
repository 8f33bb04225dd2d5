/*
 * Turns pen, login, style and build state into the words, bar lengths and positions the settings
 * pages show. The functions keep no state and can be called in any order.
 */
#include "CompanionUI/Presentation/SettingsPageTexts.h"

namespace vellox::companion {

namespace {
constexpr const char* dash = "\u2014";
}

bool penInRange(const receiver::ReceiverStatus& status) {
    using Pen = receiver::ReceiverStatus::Pen;
    // A hovering or touching state counts only while a controller is present.
    return status.controller.has_value() &&
           (status.pen == Pen::hovering || status.pen == Pen::touching);
}

std::vector<PenStat> penStats(const std::optional<PenReadout>& r, bool inRange) {
    std::vector<PenStat> stats;
    if (r) {
        stats.push_back({"Pressure", r->pressureText(), r->pressure});
        stats.push_back({"Tilt", r->tiltText(), r->tilt});
        // Bars run from 0 to 1, so degrees are divided by 360: a direction of 90 fills 0.25. A
        // reading without a direction leaves the bar empty.
        stats.push_back({"Direction", r->directionText(), r->direction ? *r->direction / 360 : 0});
        stats.push_back({"Roll", r->rollText(), r->roll / 360});
    } else {
        for (const char* label : {"Pressure", "Tilt", "Direction", "Roll"})
            stats.push_back({label, dash, 0});
    }
    // Added with or without a reading, so the strip keeps its five columns.
    stats.push_back({"In range", inRange ? "Yes" : "No", inRange ? 1.0 : 0.0});
    return stats;
}

bool loginSwitchOn(const LoginItemState& state) {
    return state.kind == LoginItemState::Kind::on ||
           state.kind == LoginItemState::Kind::needsApproval;
}

std::vector<MenuGlass> glassOptions() {
    return {MenuGlass::liquid, MenuGlass::solid};
}

// Must match the order of glassOptions, or the switch would mark the wrong style.
std::size_t glassIndex(MenuGlass glass) {
    return glass == MenuGlass::liquid ? 0 : 1;
}

std::string aboutBuildLine(const std::optional<BuildInfo>& info) {
    if (!info) return AboutTexts::developmentBuild;
    return info->marketingVersion + " (" + info->buildNumber + ")";
}

const char* generalLoginHint(bool inTray) {
    return inTray ? GeneralTexts::loginHint : GeneralTexts::loginHintNoTray;
}

const char* generalStyleHint(bool inTray) {
    return inTray ? GeneralTexts::styleHint : GeneralTexts::styleHintNoTray;
}

}  // namespace vellox::companion
