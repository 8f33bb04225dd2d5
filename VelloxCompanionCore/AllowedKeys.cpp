/*
 * Holds the user's list of allowed chords and the one request waiting for an answer. Loading,
 * building from candidates and answering a request all end in AllowedKeys::allow, which asks
 * canAllow before it appends; that one gate keeps out repeats and holds the limit. A request
 * passes canAllow when it is offered and again when it is answered, since the list may have
 * changed in between.
 */
#include "VelloxCompanionCore/AllowedKeys.h"

#include "TabletProtocol/MacKeys.h"

#include <algorithm>
#include <cmath>

namespace vellox::companion {

namespace MacKeys = protocol::MacKeys;
using platform::DefaultsValue;
using protocol::KeyModifiers;

namespace {

// The tests every entry passes on its own, before repeats and the limit are looked at.
bool isAllowable(KeyChord chord) {
    if (!MacKeys::name(chord.keyCode)) return false;
    if ((chord.modifiers.rawValue & ~KeyModifiers::all.rawValue) != 0) return false;
    if (chord.isReserved()) return false;
    // effective() adds the default chords anyway, so listing one would only use up a place.
    return !KeyChord::defaultAllowed().contains(chord);
}

// Stored numbers of the list must be integers; a whole real number counts as one. Values out of
// every sensible range come back as -1 so the pair is dropped.
std::optional<int64_t> storedInteger(const DefaultsValue& value) {
    if (const int64_t* i = value.integer()) return *i;
    if (const double* d = value.real()) {
        if (!std::isfinite(*d) || std::trunc(*d) != *d) return std::nullopt;
        // Tested before the cast, because converting a double that does not fit the integer type
        // is undefined.
        if (*d < 0 || *d > 65535) return -1;
        return static_cast<int64_t>(*d);
    }
    return std::nullopt;
}

}  // namespace

AllowedKeys::AllowedKeys(const std::vector<KeyChord>& candidates) {
    for (KeyChord chord : candidates)
        allow(chord);
}

bool AllowedKeys::canAllow(KeyChord chord) const {
    return isAllowable(chord) && !isFull() &&
           std::find(chords.begin(), chords.end(), chord) == chords.end();
}

bool AllowedKeys::allow(KeyChord chord) {
    if (!canAllow(chord)) return false;
    chords.push_back(chord);
    return true;
}

void AllowedKeys::remove(KeyChord chord) {
    std::erase(chords, chord);
}

std::unordered_set<KeyChord> AllowedKeys::effective() const {
    std::unordered_set<KeyChord> set = KeyChord::defaultAllowed();
    set.insert(chords.begin(), chords.end());
    return set;
}

std::string AllowedKeys::title(KeyChord chord) {
    std::string label = MacKeys::linuxModifierNames(chord.modifiers);
    if (!label.empty()) label += '+';
    label += MacKeys::linuxName(chord.keyCode).value_or("unknown key");
    return label;
}

AllowedKeys AllowedKeys::load(const platform::DefaultsStore& defaults) {
    const auto stored = defaults.array(defaultsKey);
    if (!stored) return {};
    std::vector<int64_t> numbers;
    numbers.reserve(stored->size());
    for (const auto& element : *stored) {
        const auto number = storedInteger(element);
        // A wrong type or a fraction empties the whole list, while a number out of range costs
        // only its own pair below.
        if (!number) return {};
        numbers.push_back(*number);
    }
    // An odd count leaves a key code without its modifiers, so no pairing can be relied on. The
    // upper bound is 64 numbers, the 32 pairs of a full list.
    if (numbers.size() % 2 != 0 || numbers.size() > 2 * maxKeys) return {};
    std::vector<KeyChord> pairs;
    for (std::size_t i = 0; i < numbers.size(); i += 2) {
        const int64_t code = numbers[i];
        const int64_t bits = numbers[i + 1];
        // Has to come before the narrowing casts: 65536 would otherwise turn into key code 0.
        if (code < 0 || code > 65535 || bits < 0 || bits > 255) continue;
        pairs.push_back({static_cast<uint16_t>(code), KeyModifiers(static_cast<uint8_t>(bits))});
    }
    return AllowedKeys(pairs);
}

void AllowedKeys::save(platform::DefaultsStore& defaults) const {
    DefaultsValue::Array flat;
    flat.reserve(chords.size() * 2);
    for (KeyChord chord : chords) {
        flat.emplace_back(int64_t{chord.keyCode});
        flat.emplace_back(int64_t{chord.modifiers.rawValue});
    }
    defaults.set(defaultsKey, std::move(flat));
}

void KeyRequest::offer(KeyChord chord, const AllowedKeys& allowed) {
    if (pending) return;
    // A chord the list would refuse leaves no request, so the user is not asked about a key that
    // is reserved or already allowed.
    if (allowed.canAllow(chord)) pending = chord;
}

bool KeyRequest::allow(KeyChord chord, AllowedKeys& into) {
    if (pending != chord) return false;
    // The chord was passed by value, so clearing the request first does not touch what goes to the
    // list.
    pending.reset();
    return into.allow(chord);
}

void KeyRequest::dismiss(KeyChord chord) {
    if (pending == chord) pending.reset();
}

}  // namespace vellox::companion
