/*
 * Answers whether a chord is reserved by asking two MacKeys tests, either of which is enough, and
 * supplies two fixed chord sets, each built on first use and shared afterwards.
 */
#include "TabletProtocol/KeyChord.h"

#include "TabletProtocol/MacKeys.h"

namespace vellox::protocol {

bool KeyChord::isReserved() const {
    return protocol::MacKeys::isReservedShortcut(keyCode, modifiers) ||
           protocol::MacKeys::isDesktopReservedShortcut(keyCode, modifiers);
}

const std::unordered_set<KeyChord>& KeyChord::defaultAllowed() {
    static const std::unordered_set<KeyChord> chords = {
        {6, KeyModifiers::command},
        {6, KeyModifiers::shift | KeyModifiers::command},
    };
    return chords;
}

const std::unordered_set<KeyChord>& KeyChord::holdableChords() {
    // Lookups compare the modifiers exactly, so space with shift and option together is not in the
    // set.
    static const std::unordered_set<KeyChord> chords = {
        {protocol::MacKeys::spaceKeyCode, KeyModifiers{}},
        {protocol::MacKeys::spaceKeyCode, KeyModifiers::shift},
        {protocol::MacKeys::spaceKeyCode, KeyModifiers::option},
    };
    return chords;
}

}  // namespace vellox::protocol
