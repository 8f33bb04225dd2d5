#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "TabletProtocol/BoundedText.h"
#include "TabletProtocol/KeyModifiers.h"
#include "TabletProtocol/WireProtocol.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace vellox::protocol {

// What an express key does. On the wire a kind byte, then the case's fields:
//   1 keystroke: u16 key code, modifier byte   2 holdModifiers: modifier byte
//   3 openApplication, 4 runShortcut: one-byte-length text   5 typeText: two-byte-length text
//   0 unassigned: nothing
struct ExpressKeyAction {
    struct Keystroke {
        uint16_t keyCode = 0;
        KeyModifiers modifiers;
        bool operator==(const Keystroke&) const = default;
    };
    struct HoldModifiers {
        KeyModifiers modifiers;
        bool operator==(const HoldModifiers&) const = default;
    };
    struct OpenApplication {
        BoundedText bundleIdentifier;  // under TextRule::bundleIdentifier()
        bool operator==(const OpenApplication&) const = default;
    };
    struct RunShortcut {
        BoundedText name;  // under TextRule::shortcutName()
        bool operator==(const RunShortcut&) const = default;
    };
    struct TypeText {
        BoundedText text;  // under TextRule::text()
        bool operator==(const TypeText&) const = default;
    };
    struct Unassigned {
        bool operator==(const Unassigned&) const = default;
    };
    using Action =
        std::variant<Keystroke, HoldModifiers, OpenApplication, RunShortcut, TypeText, Unassigned>;

    Action action = Unassigned{};

    static constexpr uint16_t maxKeyCode = 127;

    // Throws the first broken rule: valueOutOfRange "keyCode" above 127, unknownEnumValue
    // "modifiers" for bits outside 0x1F, valueOutOfRange "modifiers" for a hold of nothing (or of
    // unknown bits), invalidText "bundleIdentifier" / "shortcutName" / "text" for a text checked
    // under another rule.
    void validate() const;
    uint8_t kind() const;

    bool operator==(const ExpressKeyAction&) const = default;
};

// One key of the layout: an id 0...15, a label and an action.
class ExpressKey {
public:
    static constexpr uint8_t maxID = 15;

    // Throws, in order: valueOutOfRange "keyID" above 15, invalidText "label" for a label checked
    // under another rule, then the action's rules.
    ExpressKey(uint8_t id, BoundedText label, ExpressKeyAction action);
    // The label's own text checks (countOutOfRange / invalidText "label") come first.
    ExpressKey(uint8_t id, std::string_view label, ExpressKeyAction action);

    uint8_t id() const { return id_; }
    const BoundedText& label() const { return label_; }
    const ExpressKeyAction& action() const { return action_; }

    bool operator==(const ExpressKey&) const = default;

private:
    uint8_t id_;
    BoundedText label_;
    ExpressKeyAction action_;
};

// The iPad's express keys, with the keys the pencil's squeeze and double tap trigger. u32
// revision, u8 key count, per key: id, label (one-byte length), the action; then the squeeze and
// double-tap key ids, 255 for none.
class ExpressKeyLayout {
public:
    static constexpr MessageType messageType = MessageType::expressKeyLayout;
    static constexpr std::size_t maxKeys = 16;

    // Throws, in order: valueOutOfRange "revision" for 0, countOutOfRange "keys" above 16,
    // inconsistent "duplicate ExpressKey id", inconsistent "Pencil binding names a key that is
    // not in the layout".
    ExpressKeyLayout(uint32_t revision, std::vector<ExpressKey> keys,
                     std::optional<uint8_t> squeezeKeyID, std::optional<uint8_t> doubleTapKeyID);

    uint32_t revision() const { return revision_; }
    const std::vector<ExpressKey>& keys() const { return keys_; }
    std::optional<uint8_t> squeezeKeyID() const { return squeezeKeyID_; }
    std::optional<uint8_t> doubleTapKeyID() const { return doubleTapKeyID_; }

    // The first key with that id, or null.
    const ExpressKey* key(uint8_t id) const;

    void encode(WireWriter& writer) const;
    // Each key's label and action are read before its id is judged; the zero revision is found
    // only after every key was read.
    static ExpressKeyLayout decode(WireReader& reader);

    bool operator==(const ExpressKeyLayout&) const = default;

private:
    uint32_t revision_;
    std::vector<ExpressKey> keys_;
    std::optional<uint8_t> squeezeKeyID_;
    std::optional<uint8_t> doubleTapKeyID_;
};

}  // namespace vellox::protocol
