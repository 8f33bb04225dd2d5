#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vellox::probe {

// One keystroke of typed text: a piece of text carried as the Unicode text of one key press, or
// Return, or Tab.
struct TypingStroke {
    // 1 to maxUnits UTF-16 code units, typed as key textKeyCode carrying them.
    struct Text {
        std::vector<uint16_t> units;
        bool operator==(const Text&) const = default;
    };
    struct ReturnKey {
        bool operator==(const ReturnKey&) const = default;
    };
    struct Tab {
        bool operator==(const Tab&) const = default;
    };

    static constexpr std::size_t maxUnits = 20;
    static constexpr uint16_t textKeyCode = 108;
    static constexpr uint16_t returnKeyCode = 36;
    static constexpr uint16_t tabKeyCode = 48;

    std::variant<Text, ReturnKey, Tab> value;

    static TypingStroke text(std::vector<uint16_t> units) { return {Text{std::move(units)}}; }
    static TypingStroke returnKey() { return {ReturnKey{}}; }
    static TypingStroke tab() { return {Tab{}}; }

    // The strokes that type the text: a line feed or CRLF is Return, a tab is Tab, and every other
    // character (grapheme cluster) goes into text strokes, up to charactersPerStroke (at least 1)
    // characters and maxUnits UTF-16 units each. A character longer than maxUnits is split between
    // its scalars. A lone carriage return is text. Ill-formed UTF-8 is typed with U+FFFD in place.
    static std::vector<TypingStroke> strokes(std::string_view text, bool pressReturn,
                                             int64_t charactersPerStroke);

    // "text", "return" or "tab".
    std::string_view label() const;
    // The key code it is typed with.
    uint16_t keyCode() const;

    bool operator==(const TypingStroke&) const = default;
};

}  // namespace vellox::probe
