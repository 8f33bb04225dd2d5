#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>

namespace vellox::protocol {

// The modifier keys of a Mac chord as one byte. Any byte is a value; bits above 0x1F mean
// nothing, and the users of a chord refuse a value that carries them.
struct KeyModifiers {
    uint8_t rawValue = 0;

    static const KeyModifiers command;
    static const KeyModifiers shift;
    static const KeyModifiers option;
    static const KeyModifiers control;
    static const KeyModifiers function;
    static const KeyModifiers all;  // every known bit

    constexpr KeyModifiers() = default;
    constexpr explicit KeyModifiers(uint8_t raw) : rawValue(raw) {}
    constexpr KeyModifiers(std::initializer_list<KeyModifiers> members) {
        for (KeyModifiers m : members)
            rawValue |= m.rawValue;
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(KeyModifiers other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr bool isSubset(KeyModifiers of) const { return of.contains(*this); }
    constexpr bool isSuperset(KeyModifiers of) const { return contains(of); }
    constexpr bool isDisjoint(KeyModifiers with) const { return (rawValue & with.rawValue) == 0; }

    // True when some bit of the member was not yet present.
    constexpr bool insert(KeyModifiers member) {
        bool added = !contains(member);
        rawValue |= member.rawValue;
        return added;
    }
    // True when some bit of the member was present.
    constexpr bool remove(KeyModifiers member) {
        bool had = (rawValue & member.rawValue) != 0;
        rawValue &= static_cast<uint8_t>(~member.rawValue);
        return had;
    }
    constexpr void update(KeyModifiers with) { rawValue |= with.rawValue; }

    constexpr KeyModifiers operator|(KeyModifiers o) const {
        return KeyModifiers(static_cast<uint8_t>(rawValue | o.rawValue));
    }
    constexpr KeyModifiers operator&(KeyModifiers o) const {
        return KeyModifiers(static_cast<uint8_t>(rawValue & o.rawValue));
    }
    constexpr KeyModifiers operator^(KeyModifiers o) const {
        return KeyModifiers(static_cast<uint8_t>(rawValue ^ o.rawValue));
    }
    // Subtraction: the bits here that the other does not have.
    constexpr KeyModifiers operator-(KeyModifiers o) const {
        return KeyModifiers(static_cast<uint8_t>(rawValue & ~o.rawValue));
    }
    constexpr KeyModifiers& operator|=(KeyModifiers o) { return *this = *this | o; }
    constexpr KeyModifiers& operator&=(KeyModifiers o) { return *this = *this & o; }
    constexpr KeyModifiers& operator^=(KeyModifiers o) { return *this = *this ^ o; }
    constexpr KeyModifiers& operator-=(KeyModifiers o) { return *this = *this - o; }

    bool operator==(const KeyModifiers&) const = default;
};

inline constexpr KeyModifiers KeyModifiers::command(uint8_t{0x01});
inline constexpr KeyModifiers KeyModifiers::shift(uint8_t{0x02});
inline constexpr KeyModifiers KeyModifiers::option(uint8_t{0x04});
inline constexpr KeyModifiers KeyModifiers::control(uint8_t{0x08});
inline constexpr KeyModifiers KeyModifiers::function(uint8_t{0x10});
inline constexpr KeyModifiers KeyModifiers::all(uint8_t{0x1F});

}  // namespace vellox::protocol

template <> struct std::hash<vellox::protocol::KeyModifiers> {
    std::size_t operator()(vellox::protocol::KeyModifiers m) const noexcept {
        return std::hash<uint8_t>{}(m.rawValue);
    }
};
