/*
 * Turns a set of express keys and two pencil bindings into wire bytes and back, and refuses
 * combinations that don't hold together. Checks are layered: an action checks its own fields, a
 * key checks its id, label and action, and the layout checks the revision, key count, unique ids
 * and bindings. encode writes an action's kind byte before its fields, and decode switches on that
 * byte to know what to read next. The Kind values, kind(), the visitor in encode and the switch in
 * decode must agree, so a new action touches them together.
 */
#include "TabletProtocol/ExpressKeyLayout.h"

#include "TabletProtocol/WireError.h"

#include <string>
#include <unordered_set>

namespace vellox::protocol {

namespace {

// Can't clash with a real key id, since ExpressKey refuses ids above 15.
constexpr uint8_t absentBinding = 255;

// These are wire values, and their order differs from that of the Action variant, where Unassigned
// comes last.
enum Kind : uint8_t {
    unassignedKind = 0,
    keystrokeKind = 1,
    holdModifiersKind = 2,
    openApplicationKind = 3,
    runShortcutKind = 4,
    typeTextKind = 5,
};

// Compares the rule the text was built with instead of scanning its characters again, so a text
// made under a different rule is turned down even if its content would fit.
void requireRule(const BoundedText& text, const TextRule& rule, const char* field) {
    if (text.rule() != rule) throw WireError(WireError::InvalidText{field});
}

KeyModifiers readModifiers(WireReader& reader) {
    const uint8_t raw = reader.readU8("modifiers");
    // One comparison is enough because the known modifiers fill the low bits up to 0x1F: 31
    // passes, and 32 or more has an unknown bit.
    if (raw > KeyModifiers::all.rawValue)
        throw WireError(WireError::UnknownEnumValue{"modifiers", raw});
    return KeyModifiers(raw);
}

// Other values pass through untested; the layout constructor refuses one that names no key, such
// as 200.
std::optional<uint8_t> binding(uint8_t raw) {
    return raw == absentBinding ? std::nullopt : std::optional<uint8_t>(raw);
}

}  // namespace

// Unassigned matches no branch and so passes without a check.
void ExpressKeyAction::validate() const {
    if (const auto* keystroke = std::get_if<Keystroke>(&action)) {
        if (keystroke->keyCode > maxKeyCode) throw WireError(WireError::ValueOutOfRange{"keyCode"});
        if (!keystroke->modifiers.isSubset(KeyModifiers::all)) {
            throw WireError(
                WireError::UnknownEnumValue{"modifiers", keystroke->modifiers.rawValue});
        }
    } else if (const auto* hold = std::get_if<HoldModifiers>(&action)) {
        // Holding nothing is an error, whereas a keystroke with no modifiers is fine.
        if (hold->modifiers.isEmpty() || !hold->modifiers.isSubset(KeyModifiers::all))
            throw WireError(WireError::ValueOutOfRange{"modifiers"});
    } else if (const auto* open = std::get_if<OpenApplication>(&action)) {
        requireRule(open->bundleIdentifier, TextRule::bundleIdentifier(), "bundleIdentifier");
    } else if (const auto* shortcut = std::get_if<RunShortcut>(&action)) {
        requireRule(shortcut->name, TextRule::shortcutName(), "shortcutName");
    } else if (const auto* typed = std::get_if<TypeText>(&action)) {
        requireRule(typed->text, TextRule::text(), "text");
    }
}

uint8_t ExpressKeyAction::kind() const {
    // Indexed by the variant's position, so entries must follow the order in Action: Keystroke is
    // index 0 and gives 1, Unassigned is index 5 and gives 0.
    static constexpr uint8_t kinds[] = {keystrokeKind,   holdModifiersKind, openApplicationKind,
                                        runShortcutKind, typeTextKind,      unassignedKind};
    return kinds[action.index()];
}

ExpressKey::ExpressKey(uint8_t id, BoundedText label, ExpressKeyAction action)
    : id_(id), label_(std::move(label)), action_(std::move(action)) {
    if (id_ > maxID) throw WireError(WireError::ValueOutOfRange{"keyID"});
    requireRule(label_, TextRule::label(), "label");
    action_.validate();
}

ExpressKey::ExpressKey(uint8_t id, std::string_view label, ExpressKeyAction action)
    : ExpressKey(id, BoundedText(label, TextRule::label()), std::move(action)) {}

ExpressKeyLayout::ExpressKeyLayout(uint32_t revision, std::vector<ExpressKey> keys,
                                   std::optional<uint8_t> squeezeKeyID,
                                   std::optional<uint8_t> doubleTapKeyID)
    : revision_(revision), keys_(std::move(keys)), squeezeKeyID_(squeezeKeyID),
      doubleTapKeyID_(doubleTapKeyID) {
    if (revision == 0) throw WireError(WireError::ValueOutOfRange{"revision"});
    if (keys_.size() > maxKeys) {
        throw WireError(WireError::CountOutOfRange{
            "keys", static_cast<int64_t>(keys_.size()), {0, static_cast<int64_t>(maxKeys)}});
    }
    std::unordered_set<uint8_t> ids;
    for (const ExpressKey& key : keys_) {
        if (!ids.insert(key.id()).second)
            throw WireError(WireError::Inconsistent{"duplicate ExpressKey id"});
    }
    // A missing binding counts as satisfied; one that is set must match an id collected above, so
    // this has to follow the loop.
    const auto names = [&](std::optional<uint8_t> bound) { return !bound || ids.contains(*bound); };
    if (!names(squeezeKeyID) || !names(doubleTapKeyID)) {
        throw WireError(
            WireError::Inconsistent{"Pencil binding names a key that is not in the layout"});
    }
}

// The pointer refers into keys_, so it lasts no longer than this layout, and assigning to the
// layout can invalidate it.
const ExpressKey* ExpressKeyLayout::key(uint8_t id) const {
    for (const ExpressKey& key : keys_) {
        if (key.id() == id) return &key;
    }
    return nullptr;
}

void ExpressKeyLayout::encode(WireWriter& writer) const {
    writer.writeU32(revision_, "u32");
    writer.writeU8(static_cast<uint8_t>(keys_.size()), "u8");
    for (const ExpressKey& key : keys_) {
        writer.writeU8(key.id(), "u8");
        writer.writeText(key.label());
        const ExpressKeyAction& action = key.action();
        writer.writeU8(action.kind(), "u8");
        // An alternative without a branch writes nothing after its kind byte, which is right for
        // Unassigned; one with fields needs a branch that writes them in the order decode reads
        // them.
        std::visit(
            [&](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, ExpressKeyAction::Keystroke>) {
                    writer.writeU16(a.keyCode, "u16");
                    writer.writeU8(a.modifiers.rawValue, "u8");
                } else if constexpr (std::is_same_v<A, ExpressKeyAction::HoldModifiers>) {
                    writer.writeU8(a.modifiers.rawValue, "u8");
                } else if constexpr (std::is_same_v<A, ExpressKeyAction::OpenApplication>) {
                    writer.writeText(a.bundleIdentifier);
                } else if constexpr (std::is_same_v<A, ExpressKeyAction::RunShortcut>) {
                    writer.writeText(a.name);
                } else if constexpr (std::is_same_v<A, ExpressKeyAction::TypeText>) {
                    writer.writeLongText(a.text);
                }
            },
            action.action);
    }
    writer.writeU8(squeezeKeyID_.value_or(absentBinding), "u8");
    writer.writeU8(doubleTapKeyID_.value_or(absentBinding), "u8");
}

ExpressKeyLayout ExpressKeyLayout::decode(WireReader& reader) {
    const uint32_t revision = reader.readU32("revision");
    const uint8_t count = reader.readU8("keyCount");
    if (count > maxKeys) {
        throw WireError(
            WireError::CountOutOfRange{"keys", count, {0, static_cast<int64_t>(maxKeys)}});
    }
    std::vector<ExpressKey> keys;
    keys.reserve(count);
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t id = reader.readU8("keyID");
        BoundedText label = reader.readText(TextRule::label());
        const uint8_t kind = reader.readU8("action");
        // Starts as Unassigned, so kind 0 needs no further read or assignment.
        ExpressKeyAction action;
        switch (kind) {
        case unassignedKind: break;
        case keystrokeKind: {
            const uint16_t keyCode = reader.readU16("keyCode");
            action.action = ExpressKeyAction::Keystroke{keyCode, readModifiers(reader)};
            break;
        }
        case holdModifiersKind:
            action.action = ExpressKeyAction::HoldModifiers{readModifiers(reader)};
            break;
        case openApplicationKind:
            action.action =
                ExpressKeyAction::OpenApplication{reader.readText(TextRule::bundleIdentifier())};
            break;
        case runShortcutKind:
            action.action =
                ExpressKeyAction::RunShortcut{reader.readText(TextRule::shortcutName())};
            break;
        case typeTextKind:
            action.action = ExpressKeyAction::TypeText{reader.readLongText(TextRule::text())};
            break;
        default: throw WireError(WireError::UnknownEnumValue{"action", kind});
        }
        // Checking here puts an action fault ahead of an id fault from the key constructor: id 20
        // with key code 200 reports keyCode.
        action.validate();
        keys.emplace_back(id, std::move(label), std::move(action));
    }
    const auto squeeze = binding(reader.readU8("squeezeKeyID"));
    const auto doubleTap = binding(reader.readU8("doubleTapKeyID"));
    return ExpressKeyLayout(revision, std::move(keys), squeeze, doubleTap);
}

}  // namespace vellox::protocol
