/*
 * Gives the sizes of interface controls as plain numbers and the wording of their spoken labels
 * and remarks as strings, with no drawing. The switch functions belong together: the marker's
 * position is built on the segment width, and both count on the same inset of 3 at each side.
 * Nothing is kept between calls.
 */
#include "CompanionUI/Presentation/KitMetrics.h"

#include "Platform/Unicode.h"
#include "VelloxReceiver/Values/ReceiverLimits.h"

#include <algorithm>
#include <cmath>

namespace vellox::companion {

namespace KitMetrics {

TileMetrics tile(bool tall, bool stacked, bool stackedRow) {
    TileMetrics m;
    m.padding.leading = 18;
    // A stacked row wins over stacked, and tall matters only when neither is set.
    m.padding.trailing = stackedRow ? 8 : stacked ? 16 : 6;
    double vertical = (stacked || stackedRow) ? 14 : tall ? 9 : 6;
    m.padding.top = m.padding.bottom = vertical;
    m.cornerRadius = (stacked || stackedRow) ? 22 : 25;
    m.minimumHeight = 50;
    return m;
}

ButtonMetrics button(bool compact, bool onTile) {
    // Compact wins when both flags are set.
    if (compact) return {28, 13, 13};
    if (onTile) return {34, 14, 16};
    return {40, 14, 20};
}

double switchHeight(SwitchSize size) {
    switch (size) {
    case SwitchSize::regular: return 38;
    case SwitchSize::small: return 30;
    case SwitchSize::onOff: return 34;
    }
    // Reached only by a value outside the enumerators, which then gets the regular height.
    return 38;
}

double switchTextSize(SwitchSize size) {
    switch (size) {
    case SwitchSize::regular: return 14;
    case SwitchSize::small: return 12.5;
    case SwitchSize::onOff: return 13.5;
    }
    return 14;
}

double switchSegmentWidth(double width, std::size_t options) {
    // No options count as one, which keeps the division below away from zero.
    double n = options < 2 ? 1.0 : static_cast<double>(options);
    // The 6 is the inset of 3 on both sides: a width of 206 with 2 options gives 100 each. Widths
    // under 6 give 0 instead of a negative size.
    return std::max(0.0, width - 6) / n;
}

double switchMarkerX(double width, std::size_t options, std::size_t index) {
    // With a width of 206 and 2 options the markers start at 3 and 103.
    return 3 + static_cast<double>(index) * switchSegmentWidth(width, options);
}

double switchOpacity(bool readOnly, SwitchSize size) {
    if (!readOnly) return 1;
    return size == SwitchSize::onOff ? 0.55 : 0.6;
}

double statsBarFraction(double bar) {
    // Infinity gives an empty bar, not a full one; NaN does too.
    if (!std::isfinite(bar) || !(bar > 0)) return 0;
    return std::min(bar, 1.0);
}

std::vector<std::pair<double, double>> dotGridCentres(double width, double height, double spacing) {
    std::vector<std::pair<double, double>> centres;
    // The loops below would not end with a spacing of zero or an infinite size. The negated
    // comparison also catches NaN.
    if (!(spacing > 0) || !std::isfinite(width) || !std::isfinite(height)) return centres;
    double half = spacing / 2;
    if (!(width > half)) return centres;
    // Dots start half a spacing in and run row by row: 25 by 10 with a spacing of 10 gives (5, 5)
    // and (15, 5).
    for (double y = half; y < height; y += spacing)
        for (double x = half; x < width; x += spacing)
            centres.emplace_back(x, y);
    return centres;
}

std::vector<std::pair<double, double>> gripDotCentres() {
    return {{4, 4}, {8, 4}, {4, 9}, {8, 9}, {4, 14}, {8, 14}};
}

int menuBarMarkWidth(double height) {
    // Rounded to whole units: a height of 16 gives 17.43, so 17.
    return static_cast<int>(std::lround(height * 1.0893760539629005));
}

double brandCircleDiameter(bool large, std::optional<double> size) {
    if (size) return *size;
    return large ? 38 : 28;
}

double brandCircleInner(bool large) {
    return large ? 21 : 16;
}

}  // namespace KitMetrics

namespace KitTexts {

std::string spokenCode(std::string_view prefix, std::string_view code) {
    std::string spoken(prefix);
    // Split by grapheme cluster, not by byte, so a letter with a combining accent stays whole.
    // "Code" and "12" give "Code 1 2".
    for (const auto& cluster : platform::unicode::graphemeClusters(code)) {
        spoken += ' ';
        spoken += cluster;
    }
    return spoken;
}

std::string spokenGroups(std::string_view prefix, std::string_view code) {
    std::string spoken(prefix);
    std::size_t start = 0;
    while (start <= code.size()) {
        std::size_t end = code.find('-', start);
        if (end == std::string_view::npos) end = code.size();
        // Empty groups from doubled, leading or trailing hyphens are skipped, so they add no extra
        // spaces.
        if (end > start) {
            if (!spoken.empty()) spoken += ' ';
            spoken.append(code.substr(start, end - start));
        }
        start = end + 1;
    }
    return spoken;
}

std::string statusLabel(std::string_view text) {
    return "Status: " + std::string(text);
}

std::optional<std::string> attemptsRemark(std::optional<int> attemptsLeft, int limit) {
    // Says nothing until an attempt is used up: with a limit of 5, 5 left gives no remark and 4
    // left gives "4 wrong codes left".
    if (!attemptsLeft || *attemptsLeft >= limit) return std::nullopt;
    return std::to_string(*attemptsLeft) + " wrong " + (*attemptsLeft == 1 ? "code" : "codes") +
           " left before a new one is needed.";
}

std::optional<std::string> pairingAttemptsRemark(std::optional<int> attemptsLeft) {
    return attemptsRemark(attemptsLeft, receiver::ReceiverLimits::pairingWrongCodeLimit);
}

}  // namespace KitTexts

}  // namespace vellox::companion
