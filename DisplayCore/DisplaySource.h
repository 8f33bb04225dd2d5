#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "DisplayCore/PixelSize.h"

namespace vellox::display {

// What a Display-mode session shows: a display by id, a window by id, the main display, or the
// virtual display that extends the desktop.
class DisplaySource {
public:
    enum class Case : uint8_t { display, window, mainDisplay, virtualDisplay };

    static DisplaySource display(uint32_t id) { return {Case::display, id}; }
    static DisplaySource window(uint32_t id) { return {Case::window, id}; }
    static DisplaySource mainDisplay() { return {Case::mainDisplay, 0}; }
    static DisplaySource virtualDisplay() { return {Case::virtualDisplay, 0}; }

    // From wire values: nothing for a kind above 3, a display or window with id 0, or the main or
    // virtual display with an id.
    static std::optional<DisplaySource> make(uint8_t kind, uint32_t id);

    Case which() const { return case_; }
    // Wire kind: main 0, display 1, window 2, virtual 3.
    uint8_t kind() const;
    // Wire id: 0 for the main and virtual display.
    uint32_t id() const { return id_; }
    bool isWindow() const { return case_ == Case::window; }

    bool operator==(const DisplaySource&) const = default;

private:
    DisplaySource(Case c, uint32_t id)
        : case_(c), id_(c == Case::display || c == Case::window ? id : 0) {}
    Case case_;
    uint32_t id_;
};

// How the picture is tuned: for drawing (smaller, quicker) or sharp (larger).
enum class DisplayQuality : uint8_t { drawing = 0, sharp = 1 };

constexpr std::optional<DisplayQuality> displayQualityFromRaw(uint8_t raw) {
    if (raw > 1) return std::nullopt;
    return static_cast<DisplayQuality>(raw);
}

PixelSize largestSize(DisplayQuality quality);
// The video sizes adaptive quality steps through, largest first.
std::vector<PixelSize> resolutionTiers(DisplayQuality quality);

}  // namespace vellox::display
