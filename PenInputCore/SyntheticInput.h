#pragma once

#include "PenInputCore/ModifierKey.h"
#include "PenInputCore/PenSample.h"

#include <cstdint>
#include <exception>
#include <string_view>
#include <variant>

namespace vellox::probe {

// One synthetic key, modifier or secondary-button input to post.
struct SyntheticInput {
    struct Key {
        uint16_t code;
        bool down;
        uint64_t flags;  // event flags to post with it
        bool operator==(const Key&) const = default;
    };
    struct Modifier {
        ModifierKey key;
        bool down;
        uint64_t flags;
        bool operator==(const Modifier&) const = default;
    };
    // The secondary (right) button at the sample's location.
    struct SecondaryButton {
        bool down;
        PenSample sample;
        bool operator==(const SecondaryButton&) const = default;
    };

    std::variant<Key, Modifier, SecondaryButton> value;

    static SyntheticInput key(uint16_t code, bool down, uint64_t flags) {
        return {Key{code, down, flags}};
    }
    static SyntheticInput modifier(ModifierKey key, bool down, uint64_t flags) {
        return {Modifier{key, down, flags}};
    }
    static SyntheticInput secondaryButton(bool down, const PenSample& sample) {
        return {SecondaryButton{down, sample}};
    }

    // "keyDown"/"keyUp", "modifierDown"/"modifierUp", "rightMouseDown"/"rightMouseUp".
    std::string_view eventName() const;

    bool operator==(const SyntheticInput&) const = default;
};

// Thrown by an event sink that cannot post synthetic input.
class SyntheticInputError : public std::exception {
public:
    enum class Kind : uint8_t { unsupported };

    static SyntheticInputError unsupported() { return SyntheticInputError(Kind::unsupported); }

    Kind kind() const { return kind_; }
    const char* what() const noexcept override;

    bool operator==(const SyntheticInputError& other) const { return kind_ == other.kind_; }

private:
    explicit SyntheticInputError(Kind kind) : kind_(kind) {}

    Kind kind_;
};

}  // namespace vellox::probe
