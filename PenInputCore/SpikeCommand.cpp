/*
 * Translates between command frames and typed commands. decode checks the frame's size, magic and
 * length byte, then passes the payload to a strict check for its kind; encode picks the kind and
 * payload by visiting the variant and puts the header in front. Decoding refuses a bad payload
 * instead of correcting it, while encoding only cuts long texts. The overload with an app set adds
 * one more test on top of plain decode.
 */
#include "PenInputCore/SpikeCommand.h"

#include "LinkFraming/BundleIDFormat.h"
#include "LinkFraming/LinkMagic.h"
#include "Platform/Unicode.h"
#include "TabletProtocol/BoundedText.h"
#include "TabletProtocol/WireError.h"

namespace vellox::probe {

namespace {

// These are the values on the wire and must stay fixed. They do not follow the variant's order:
// SecondaryClick is kind 4 but the last alternative, so index() cannot stand in for them.
enum Kind : uint8_t {
    openAppKind = 1,
    keystrokeKind = 2,
    holdModifiersKind = 3,
    secondaryClickKind = 4,
    runShortcutKind = 5,
    holdKeyKind = 6,
};

std::string_view textView(std::span<const uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

bool hasOnlyKnownModifiers(uint8_t bits) {
    return (bits & ~protocol::KeyModifiers::all.rawValue) == 0;
}

std::optional<SpikeCommand::Command> decodePayload(uint8_t kind, std::span<const uint8_t> p) {
    switch (kind) {
    case openAppKind: {
        if (p.size() > SpikeCommand::maxPayload) return std::nullopt;
        // Valid UTF-8 as it stands: a text that needed repair is refused.
        auto text = textView(p);
        if (platform::unicode::repairUTF8(text) != text) return std::nullopt;
        if (!framing::BundleIDFormat::isValid(text)) return std::nullopt;
        return SpikeCommand::OpenApp{std::string(text)};
    }
    case keystrokeKind: {
        if (p.size() != 3) return std::nullopt;
        // The low byte comes first: 0x31 0x00 is key 49, while 0x2C 0x01 is 300 and is refused
        // because keystroke keys stay below 128.
        auto keyCode = static_cast<uint16_t>(p[0] | (p[1] << 8));
        if (!SpikeCommand::isKeystrokeKey(keyCode) || !hasOnlyKnownModifiers(p[2])) {
            return std::nullopt;
        }
        return SpikeCommand::Keystroke{keyCode, protocol::KeyModifiers(p[2])};
    }
    case holdModifiersKind: {
        // The pressed byte must be exactly 0 or 1; other values are refused rather than read as
        // true.
        if (p.size() != 2 || p[1] > 1) return std::nullopt;
        // A hold needs at least one modifier, whereas a keystroke may carry none.
        if (p[0] == 0 || !hasOnlyKnownModifiers(p[0])) return std::nullopt;
        return SpikeCommand::HoldModifiers{protocol::KeyModifiers(p[0]), p[1] == 1};
    }
    case secondaryClickKind:
        if (!p.empty()) return std::nullopt;
        return SpikeCommand::SecondaryClick{};
    case runShortcutKind: {
        std::string repaired = platform::unicode::repairUTF8(textView(p));
        try {
            protocol::BoundedText name(repaired, protocol::TextRule::shortcutName());
            // Comparing with the received bytes, lengths included, refuses a name that the repair
            // or BoundedText changed.
            if (!std::equal(name.utf8().begin(), name.utf8().end(), p.begin(), p.end())) {
                return std::nullopt;
            }
            // BoundedText reports a name that breaks its rule by throwing WireError, which becomes
            // an empty result here because decode must not throw for bad input.
            return SpikeCommand::RunShortcut{name.string()};
        } catch (const protocol::WireError&) {
            return std::nullopt;
        }
    }
    case holdKeyKind: {
        if (p.size() != 3 || p[2] > 1) return std::nullopt;
        auto keyCode = static_cast<uint16_t>(p[0] | (p[1] << 8));
        if (!SpikeCommand::holdableKeys().contains(keyCode)) return std::nullopt;
        return SpikeCommand::HoldKey{keyCode, p[2] == 1};
    }
    default: return std::nullopt;
    }
}

// The longest frame: the open-app payload or a shortcut name, whichever bound is larger.
std::size_t longestFrame() {
    auto shortcutMax = static_cast<std::size_t>(protocol::TextRule::shortcutName().maxBytes);
    return SpikeCommand::headerBytes + std::max(SpikeCommand::maxPayload, shortcutMax);
}

std::vector<uint8_t> prefix(std::string_view text, std::size_t maxBytes) {
    auto cut = text.substr(0, std::min(text.size(), maxBytes));
    return {cut.begin(), cut.end()};
}

}  // namespace

const std::unordered_set<uint16_t>& SpikeCommand::holdableKeys() {
    static const std::unordered_set<uint16_t> keys{49};
    return keys;
}

bool SpikeCommand::matches(std::span<const uint8_t> bytes) {
    return framing::hasLinkMagic(bytes, magic);
}

std::optional<SpikeCommand> SpikeCommand::decode(std::span<const uint8_t> bytes) {
    // Comes before the header is indexed, so bytes[4] and bytes[5] exist below.
    if (bytes.size() < headerBytes) return std::nullopt;
    if (bytes.size() > longestFrame()) return std::nullopt;
    if (!matches(bytes)) return std::nullopt;
    // The length must match exactly, so truncated frames and trailing bytes are both refused. A
    // keystroke frame is 9 bytes with length 3, and a secondary click is 6 bytes with length 0.
    if (bytes[5] != bytes.size() - headerBytes) return std::nullopt;
    auto command = decodePayload(bytes[4], bytes.subspan(headerBytes));
    if (!command) return std::nullopt;
    return SpikeCommand{std::move(*command)};
}

std::optional<SpikeCommand>
SpikeCommand::decode(std::span<const uint8_t> bytes,
                     const std::unordered_set<std::string>& allowedApps) {
    auto command = decode(bytes);
    // Only OpenApp is checked against the set; other commands pass unchanged, and a failed decode
    // stays empty.
    if (const auto* open = command ? std::get_if<OpenApp>(&command->command) : nullptr) {
        if (!allowedApps.contains(open->bundleID)) return std::nullopt;
    }
    return command;
}

std::vector<uint8_t> SpikeCommand::encode() const {
    struct Payload {
        uint8_t kind;
        std::vector<uint8_t> bytes;
    };
    // One overload per alternative, so adding a command to the variant without an overload here
    // fails to compile. Key codes are split low byte first, as decodePayload reads them.
    struct Visitor {
        Payload operator()(const OpenApp& c) const {
            return {openAppKind, prefix(c.bundleID, maxPayload)};
        }
        Payload operator()(const Keystroke& c) const {
            return {keystrokeKind,
                    {static_cast<uint8_t>(c.keyCode & 0xFF), static_cast<uint8_t>(c.keyCode >> 8),
                     c.modifiers.rawValue}};
        }
        Payload operator()(const HoldModifiers& c) const {
            return {holdModifiersKind, {c.modifiers.rawValue, static_cast<uint8_t>(c.pressed)}};
        }
        Payload operator()(const SecondaryClick&) const { return {secondaryClickKind, {}}; }
        Payload operator()(const RunShortcut& c) const {
            return {runShortcutKind, prefix(c.name, maxShortcutBytes)};
        }
        Payload operator()(const HoldKey& c) const {
            return {holdKeyKind,
                    {static_cast<uint8_t>(c.keyCode & 0xFF), static_cast<uint8_t>(c.keyCode >> 8),
                     static_cast<uint8_t>(c.pressed)}};
        }
    };
    auto payload = std::visit(Visitor{}, command);
    std::vector<uint8_t> out;
    out.reserve(headerBytes + payload.bytes.size());
    framing::appendLinkMagic(out, magic);
    out.push_back(payload.kind);
    // The size fits in one byte because texts are cut to 128 or 64 bytes and the other payloads
    // have at most 3.
    out.push_back(static_cast<uint8_t>(payload.bytes.size()));
    out.insert(out.end(), payload.bytes.begin(), payload.bytes.end());
    return out;
}

const std::unordered_set<std::string>& defaultAllowedApps() {
    // Lookups compare the whole id exactly, so upper and lower case matter.
    static const std::unordered_set<std::string> apps{
        "com.adobe.Photoshop", "com.adobe.illustrator", "org.kde.krita",
        "com.apple.dt.Xcode",  "com.apple.finder",      "com.apple.Safari",
        "com.apple.Notes",     "com.apple.Preview",     "com.figma.Desktop",
    };
    return apps;
}

}  // namespace vellox::probe
