#pragma once

#include "TabletProtocol/KeyModifiers.h"

namespace vellox::probe {

// The buttons and modifiers that may be held down. (union_ because union is a keyword.)
struct HeldInput {
    bool primaryButton = false;
    bool secondaryButton = false;
    protocol::KeyModifiers modifiers;

    HeldInput union_(const HeldInput& other) const {
        return {primaryButton || other.primaryButton, secondaryButton || other.secondaryButton,
                modifiers | other.modifiers};
    }
    HeldInput intersection(const HeldInput& other) const {
        return {primaryButton && other.primaryButton, secondaryButton && other.secondaryButton,
                modifiers & other.modifiers};
    }
    // What is held here and not in the other.
    HeldInput subtracting(const HeldInput& other) const {
        return {primaryButton && !other.primaryButton, secondaryButton && !other.secondaryButton,
                modifiers - other.modifiers};
    }
    bool isEmpty() const { return !primaryButton && !secondaryButton && modifiers.isEmpty(); }

    bool operator==(const HeldInput&) const = default;
};

}  // namespace vellox::probe
