/*
 * Names an input by visiting its variant, with the down flag choosing between two names, and
 * supplies the fixed text of the synthetic input error.
 */
#include "PenInputCore/SyntheticInput.h"

namespace vellox::probe {

std::string_view SyntheticInput::eventName() const {
    // One overload per alternative: std::visit does not compile while one lacks its own.
    struct Namer {
        std::string_view operator()(const Key& k) const { return k.down ? "keyDown" : "keyUp"; }
        std::string_view operator()(const Modifier& m) const {
            return m.down ? "modifierDown" : "modifierUp";
        }
        std::string_view operator()(const SecondaryButton& b) const {
            return b.down ? "rightMouseDown" : "rightMouseUp";
        }
    };
    return std::visit(Namer{}, value);
}

const char* SyntheticInputError::what() const noexcept {
    return "this event sink cannot post synthetic input";
}

}  // namespace vellox::probe
