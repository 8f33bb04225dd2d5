/*
 * Turns the reported mapping into what the Mapping page draws, lists and speaks. Each function
 * works from its arguments alone and treats an empty mapping as no iPad connected. Mouse mode is
 * the other special case: it drops the outline, adds the Speed row and changes the summary, and
 * mouseMode decides it for all of them so picture and words agree.
 */
#include "CompanionUI/Presentation/MappingPage.h"

#include "TabletMapping/MappingPlacement.h"
#include "VelloxCompanionCore/CompanionStatus.h"

#include <algorithm>

namespace vellox::companion::MappingPage {

namespace {

constexpr const char* setOnIPad = "Set on the iPad";

// False for an empty mapping too, so a true result also proves that the mapping may be
// dereferenced.
bool mouseMode(const Mapping& mapping) {
    return mapping && mapping->mode == mapping::MappingMode::mouse;
}

}  // namespace

Picture picture(std::span<const DisplayArrangement::Display> screens, double width, double height,
                const Mapping& mapping) {
    Picture result;
    const auto placed = DisplayArrangement::fit(screens, width, height, pictureInset);
    for (const auto& display : placed) {
        std::string label = display.name;
        if (display.isMain && mouseMode(mapping)) label += " · pointer moves from where it is";
        result.tiles.push_back({display.rect, std::move(label), display.isMain});
    }
    // The pointer has no fixed target area in mouse mode, so the tiles go out without an outline.
    if (mouseMode(mapping)) return result;
    const bool allDisplays = mapping && mapping->allDisplays;
    // With no mapping the whole area and allDisplays = false stand in, so the picture still
    // previews a default place, drawn faint.
    const auto region = mapping::region(mapping ? mapping->area : mapping::MapArea::whole);
    const auto covered = DisplayArrangement::mappedRect(placed, allDisplays, region);
    if (!covered) return result;
    Outline outline;
    // Both sides lose the inset: a covered width of 200 becomes 190, while one of 8 would become
    // -2 and is held at 0.
    outline.rect = {covered->x + outlineInset, covered->y + outlineInset,
                    std::max(0.0, covered->width - 2 * outlineInset),
                    std::max(0.0, covered->height - 2 * outlineInset)};
    outline.faint = !mapping;
    result.outline = outline;
    return result;
}

std::vector<Row> rows(const Mapping& mapping) {
    std::vector<Row> result;
    Row mode{"Mode", std::nullopt, std::nullopt, setOnIPad};
    if (!mapping) {
        mode.caption = "No iPad connected";  // true whether or not one was ever paired
    } else {
        if (mapping->waitingForLift) mode.caption = "Switches when you lift the Pencil";
        mode.value = mouseMode(mapping) ? "Mouse" : "Screen";
    }
    result.push_back(mode);
    if (mouseMode(mapping))
        result.push_back(
            {"Speed", std::nullopt, CompanionStatus::gainText(mapping->gain), setOnIPad});
    Row shape{"Keep shape", std::nullopt, std::nullopt,
              "A circle drawn on the iPad stays a circle. Set on the iPad"};
    if (!mapping) {
        shape.caption = "Shows once an iPad connects";
    } else {
        // Mouse mode is tested first because its caption outranks the stretching one. The value
        // below still reports the stored setting, so a row can read "On" with "Screen mapping
        // only".
        if (mouseMode(mapping))
            shape.caption = "Screen mapping only";
        else if (!mapping->aspectCorrect)
            shape.caption = "Off: the iPad stretches over the area";
        shape.value = mapping->aspectCorrect ? "On" : "Off";
    }
    result.push_back(shape);
    return result;
}

std::string summaryText(const Mapping& mapping) {
    if (!mapping)
        return "No iPad is connected. When one is, the Pencil maps to your main display "
               "(outlined). You choose the mapping on the iPad.";
    if (mouseMode(mapping))
        return "Mouse mode: the Pencil moves the pointer from wherever it is, on any display. "
               "You set the speed on the iPad.";
    // Reading aspectCorrect is valid here only because the empty mapping has returned above.
    return "The iPad covers " + CompanionStatus::mappedPlace(mapping) + " (outlined)" +
           (mapping->aspectCorrect ? ", keeping its shape" : ", stretched") + ". " +
           "You choose the area and displays on the iPad, in Mapping.";
}

std::string accessibilityValue(std::size_t displayCount, const Mapping& mapping) {
    const std::string place = CompanionStatus::mappedPlace(mapping);
    // Only a count of exactly 1 takes the singular, so 0 reads "0 displays".
    if (displayCount == 1) return "One display; the iPad maps to " + place;
    return std::to_string(displayCount) + " displays; the iPad maps to " + place;
}

}  // namespace vellox::companion::MappingPage
