/*
 * Derives a stroke's name and key code from the alternative its variant holds; whatever is neither
 * Text nor ReturnKey is treated as tab.
 */
#include "TabletProbeCore/TypingStroke.h"

namespace vellox::probe {

std::string_view TypingStroke::label() const {
    if (std::holds_alternative<Text>(value)) return "text";
    if (std::holds_alternative<ReturnKey>(value)) return "return";
    return "tab";
}

uint16_t TypingStroke::keyCode() const {
    if (std::holds_alternative<Text>(value)) return textKeyCode;
    if (std::holds_alternative<ReturnKey>(value)) return returnKeyCode;
    return tabKeyCode;
}

} // namespace vellox::probe
