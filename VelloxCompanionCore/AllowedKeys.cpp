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
    if (MacKeys::isReservedShortcut(chord.keyCode, chord.modifiers)) return false;
    return !KeyChord::defaultAllowed().contains(chord);
}

// Stored numbers of the list must be integers; a whole real number counts as one. Values out of
// every sensible range come back as -1 so the pair is dropped.
std::optional<int64_t> storedInteger(const DefaultsValue& value) {
    if (const int64_t* i = value.integer()) return *i;
    if (const double* d = value.real()) {
        if (!std::isfinite(*d) || std::trunc(*d) != *d) return std::nullopt;
        if (*d < 0 || *d > 65535) return -1;
        return static_cast<int64_t>(*d);
    }
    return std::nullopt;
}

// Keys whose Mac name is a glyph or a Mac word, by the name a Linux keyboard gives them.
std::optional<std::string> linuxKeyName(uint16_t code) {
    switch (code) {
    case 36: return "Enter";
    case 51: return "Backspace";
    case 117: return "Delete";
    case 123: return "Left";
    case 124: return "Right";
    case 126: return "Up";
    case 125: return "Down";
    case 114: return "Insert";
    case 76: return "Keypad Enter";
    case 65: return "Keypad .";
    case 67: return "Keypad *";
    case 69: return "Keypad +";
    case 75: return "Keypad /";
    case 78: return "Keypad -";
    case 81: return "Keypad =";
    case 71: return "Num Lock";
    default: break;
    }
    static constexpr uint16_t keypadDigits[] = {82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
    for (std::size_t digit = 0; digit < std::size(keypadDigits); ++digit)
        if (keypadDigits[digit] == code) return "Keypad " + std::to_string(digit);
    return MacKeys::name(code);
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
    // In the order the Mac names them (control, option, shift, command), each as the key the
    // sink presses for it.
    std::string label;
    const KeyModifiers m = chord.modifiers;
    if (m.contains(KeyModifiers::control)) label += "Super+";
    if (m.contains(KeyModifiers::option)) label += "Alt+";
    if (m.contains(KeyModifiers::shift)) label += "Shift+";
    if (m.contains(KeyModifiers::command)) label += "Ctrl+";
    if (m.contains(KeyModifiers::function)) label += "Fn+";
    label += linuxKeyName(chord.keyCode).value_or("unknown key");
    return label;
}

AllowedKeys AllowedKeys::load(const platform::DefaultsStore& defaults) {
    const auto stored = defaults.array(defaultsKey);
    if (!stored) return {};
    std::vector<int64_t> numbers;
    numbers.reserve(stored->size());
    for (const auto& element : *stored) {
        const auto number = storedInteger(element);
        if (!number) return {};
        numbers.push_back(*number);
    }
    if (numbers.size() % 2 != 0 || numbers.size() > 2 * maxKeys) return {};
    std::vector<KeyChord> pairs;
    for (std::size_t i = 0; i < numbers.size(); i += 2) {
        const int64_t code = numbers[i];
        const int64_t bits = numbers[i + 1];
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
    if (allowed.canAllow(chord)) pending = chord;
}

bool KeyRequest::allow(KeyChord chord, AllowedKeys& into) {
    if (pending != chord) return false;
    pending.reset();
    return into.allow(chord);
}

void KeyRequest::dismiss(KeyChord chord) {
    if (pending == chord) pending.reset();
}

}  // namespace vellox::companion
