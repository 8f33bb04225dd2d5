#pragma once

#include "Platform/DefaultsStore.h"
#include "TabletProtocol/KeyChord.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vellox::companion {

using protocol::KeyChord;

// The key chords the user lets the iPad press, oldest first. Every list this type holds is
// clean: named keys only, no unknown modifier bits, no never-allowed chord, none of the chords
// that are always allowed anyway, no repeats, at most 32. Stored data can never widen it.
struct AllowedKeys {
    static constexpr std::size_t maxKeys = 32;
    static constexpr std::string_view defaultsKey = "keys.allowed.v1";

    std::vector<KeyChord> chords;

    AllowedKeys() = default;
    // Keeps, in order, each chord that qualifies against the ones kept before it.
    explicit AllowedKeys(const std::vector<KeyChord>& candidates);

    // Never fails: a malformed stored value gives the empty list.
    static AllowedKeys load(const platform::DefaultsStore& defaults);
    // Stores [keyCode, modifiers, ...] as integers.
    void save(platform::DefaultsStore& defaults) const;

    // Appends the chord when it qualifies; false and no change otherwise.
    bool allow(KeyChord chord);
    bool canAllow(KeyChord chord) const;
    // Removes every entry equal to the chord; the rest keep their order.
    void remove(KeyChord chord);
    bool isFull() const { return chords.size() >= maxKeys; }
    // The always-allowed chords and the stored ones: what the receiver is configured with.
    std::unordered_set<KeyChord> effective() const;
    // The label shown for a chord, named by the keys this computer is sent: command is Ctrl,
    // option Alt, control Super ("Shift+Ctrl+S"); a key code with no key behind it reads
    // "unknown key".
    static std::string title(KeyChord chord);

    bool operator==(const AllowedKeys&) const = default;
};

// The one chord the iPad asked for that the user has not answered yet. Never stored.
struct KeyRequest {
    std::optional<KeyChord> pending;

    // Keeps an unanswered request; otherwise takes the chord when the list could accept it.
    void offer(KeyChord chord, const AllowedKeys& allowed);
    // Only the pending chord can be allowed; answering clears it, and the result is whether the
    // list took it (it may have filled up meanwhile).
    bool allow(KeyChord chord, AllowedKeys& into);
    // Clears the request when it is for this chord.
    void dismiss(KeyChord chord);

    bool operator==(const KeyRequest&) const = default;
};

}  // namespace vellox::companion
