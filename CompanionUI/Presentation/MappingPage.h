#pragma once

#include "VelloxCompanionCore/DisplayArrangement.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

// What the Mapping page of the settings shows: the arrangement picture's tiles and outline, the
// read-out rows and the summary, all from the mapping the receiver reports (none: no iPad yet).
// The page only shows the mapping; it is chosen on the iPad.
namespace vellox::companion::MappingPage {

using Mapping = std::optional<receiver::ReceiverStatus::Mapping>;

inline constexpr double pictureHeight = 236;
inline constexpr double pictureInset = 36;
// The outline sits this far inside the covered area on every side.
inline constexpr double outlineInset = 5;

struct Tile {
    DisplayArrangement::Rect rect;
    std::string label;
    bool isMain = false;
    bool operator==(const Tile&) const = default;
};

struct Outline {
    DisplayArrangement::Rect rect;  // already inset, never negative in size
    bool faint = false;             // no mapping known: a fainter border and a grey label
    bool operator==(const Outline&) const = default;
};

struct Picture {
    std::vector<Tile> tiles;
    std::optional<Outline> outline;
    bool operator==(const Picture&) const = default;
};

// The tiles and outline for a picture of the given size (origin top left, y down).
Picture picture(std::span<const DisplayArrangement::Display> screens, double width, double height,
                const Mapping& mapping);

struct Row {
    std::string title;
    std::optional<std::string> caption;
    std::optional<std::string> value;
    std::string hint;
    bool operator==(const Row&) const = default;
};

// Mode, Speed (mouse mode only) and Keep shape, in this order.
std::vector<Row> rows(const Mapping& mapping);
std::string summaryText(const Mapping& mapping);
// The spoken value of the picture: how many displays and where the iPad maps to.
std::string accessibilityValue(std::size_t displayCount, const Mapping& mapping);

}  // namespace vellox::companion::MappingPage
