#pragma once

#include "TabletProtocol/KeyModifiers.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>

namespace vellox::protocol {

// One key with modifiers: the unit of the user's allowed-chord list.
struct KeyChord {
    uint16_t keyCode = 0;  // Mac virtual key code
    protocol::KeyModifiers modifiers;

    // A chord that is never pressed for the iPad, whatever the user allows: the system shortcuts
    // every platform keeps, and those this computer's desktop keeps for itself.
    bool isReserved() const;

    // ⌘Z and ⇧⌘Z (undo, redo): where the allowed list starts.
    static const std::unordered_set<KeyChord>& defaultAllowed();
    // Space alone, with shift, with option: the only chords an iPad may hold down.
    static const std::unordered_set<KeyChord>& holdableChords();

    bool operator==(const KeyChord&) const = default;
};

}  // namespace vellox::protocol

template <> struct std::hash<vellox::protocol::KeyChord> {
    std::size_t operator()(const vellox::protocol::KeyChord& chord) const noexcept {
        return std::hash<uint32_t>{}(uint32_t(chord.keyCode) << 8 | chord.modifiers.rawValue);
    }
};
