#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellox::companion {

// Sizes of the kit's pieces, in device-independent pixels, worked out without a toolkit.
namespace KitMetrics {

struct Padding {
    double leading = 0, trailing = 0, top = 0, bottom = 0;
    bool operator==(const Padding&) const = default;
};

struct TileMetrics {
    Padding padding;
    double cornerRadius = 25;
    double minimumHeight = 50;
    bool operator==(const TileMetrics&) const = default;
};

// Stacking wins over tall; a stacked row keeps its tight trailing edge even when also stacked.
TileMetrics tile(bool tall, bool stacked, bool stackedRow);

// The label column of a plain row: narrow in the menu panel.
inline double rowLabelWidth(bool compact) {
    return compact ? 92 : 132;
}

// A title row sits on a tall tile only with a subtitle and no stacking.
inline bool titleRowTall(bool hasSubtitle, bool stacked, bool stackedRow) {
    return hasSubtitle && !stacked && !stackedRow;
}

struct ButtonMetrics {
    double height = 40;
    double textSize = 14;
    double sidePadding = 20;
    bool operator==(const ButtonMetrics&) const = default;
};

// Compact buttons are 28 high; others 34 on a tile and 40 elsewhere.
ButtonMetrics button(bool compact, bool onTile);

enum class SwitchSize : uint8_t { regular, small, onOff };

double switchHeight(SwitchSize size);
double switchTextSize(SwitchSize size);
// Width of one segment inside a track `width` wide (fewer than 2 options count as one).
double switchSegmentWidth(double width, std::size_t options);
// Left edge of the selection marker over the segment at `index`.
double switchMarkerX(double width, std::size_t options, std::size_t index);
double switchOpacity(bool readOnly, SwitchSize size);
inline constexpr double onOffWidth = 104;

// The filled share of a stats bar: 0 unless a finite number above 0, at most 1.
double statsBarFraction(double bar);

// Dot centres of a dot grid filling width × height; nothing for a spacing of 0 or less.
std::vector<std::pair<double, double>> dotGridCentres(double width, double height, double spacing);

// The six dots of a drag grip in its 12 × 18 box.
std::vector<std::pair<double, double>> gripDotCentres();

// The tray mark's width for a height: height × 646 / 593, halves away from zero.
int menuBarMarkWidth(double height);

// The brand circle: its diameter and the size of the mark inside.
double brandCircleDiameter(bool large, std::optional<double> size);
double brandCircleInner(bool large);
inline constexpr double wordmarkAspect = 1182.0 / 145.0;

}  // namespace KitMetrics

// Texts the kit builds for screen readers and remarks.
namespace KitTexts {

// "Code A B C D": the prefix, then each character of the code separated by single spaces.
std::string spokenCode(std::string_view prefix, std::string_view code);
// "This computer fingerprint 1A2B 3C4D": the prefix, then the code's dash-separated groups
// separated by single spaces (empty groups dropped), so a long code is read group by group.
std::string spokenGroups(std::string_view prefix, std::string_view code);
// "Status: " and the status text.
std::string statusLabel(std::string_view text);
// "4 wrong codes left before a new one is needed.", "1 wrong code left …"; nothing when the
// count is absent or not below the limit of wrong codes.
std::optional<std::string> attemptsRemark(std::optional<int> attemptsLeft, int limit);
// The same against the receiver's limit of wrong pairing codes.
std::optional<std::string> pairingAttemptsRemark(std::optional<int> attemptsLeft);

}  // namespace KitTexts

}  // namespace vellox::companion
