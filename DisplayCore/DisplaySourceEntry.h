#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DisplayCore/DisplaySource.h"

namespace vellox::display {

// One thing the Mac offers to show: a display, a window or the virtual display ("Extend"), with a
// cleaned name and its size in points.
class DisplaySourceEntry {
public:
    static constexpr std::size_t maxNameBytes = 48;
    static constexpr std::size_t fixedBytes = 12;

    // Nothing for the main display (it is offered by id), a side not above 0, or a name that
    // cleans to nothing. Sides above 65,535 are clamped; isMain is dropped for a window.
    static std::optional<DisplaySourceEntry> make(DisplaySource source, std::string_view name,
                                                  int64_t width, int64_t height, bool isMain);
    // The entry that offers the virtual display.
    static DisplaySourceEntry extend();

    // Separators (white space or a control character) at the start dropped, runs of them made one
    // space, cut at a character boundary to at most 48 bytes of UTF-8, trailing spaces removed.
    // Ill-formed UTF-8 is repaired first.
    static std::string cleanName(std::string_view name);

    // One entry at the offset of a page and the offset just after it; nothing for anything a
    // well-behaved writer would not produce.
    static std::optional<std::pair<DisplaySourceEntry, std::size_t>>
    read(std::span<const uint8_t> bytes, std::size_t at);
    void append(std::vector<uint8_t>& out) const;
    // 12 bytes plus the name's.
    std::size_t encodedSize() const { return fixedBytes + name_.size(); }

    const DisplaySource& source() const { return source_; }
    const std::string& name() const { return name_; }
    uint16_t width() const { return width_; }
    uint16_t height() const { return height_; }
    bool isMain() const { return isMain_; }

    bool operator==(const DisplaySourceEntry&) const = default;

private:
    DisplaySourceEntry(DisplaySource source, std::string name, uint16_t width, uint16_t height,
                       bool isMain)
        : source_(source), name_(std::move(name)), width_(width), height_(height), isMain_(isMain) {
    }

    DisplaySource source_;
    std::string name_;
    uint16_t width_;
    uint16_t height_;
    bool isMain_;
};

}  // namespace vellox::display
