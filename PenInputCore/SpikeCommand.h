#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "TabletProtocol/KeyModifiers.h"

namespace vellox::protocol {
struct ExpressKeyAction;
}  // namespace vellox::protocol

namespace vellox::probe {

// A short command from the iPad: open an app, press a chord, hold modifiers or a key, click the
// secondary button, run a shortcut. One command frame is one link payload on the cable and one
// datagram or stream message over Wi-Fi:
//
//   0  u32 magic 0x564C5843 (bytes 'C', 'X', 'L', 'V')
//   4  u8  kind
//   5  u8  payload length (the frame's size minus 6)
//   6  payload, by kind
struct SpikeCommand {
    struct OpenApp {  // kind 1: the bundle id, 0...128 bytes
        std::string bundleID;
        bool operator==(const OpenApp&) const = default;
    };
    struct Keystroke {  // kind 2: key code (u16), modifier bits
        uint16_t keyCode = 0;
        protocol::KeyModifiers modifiers;
        bool operator==(const Keystroke&) const = default;
    };
    struct HoldModifiers {  // kind 3: modifier bits, pressed
        protocol::KeyModifiers modifiers;
        bool pressed = false;
        bool operator==(const HoldModifiers&) const = default;
    };
    struct RunShortcut {  // kind 5: the shortcut's name, 1...64 bytes of display text
        std::string name;
        bool operator==(const RunShortcut&) const = default;
    };
    struct HoldKey {  // kind 6: key code (u16), pressed
        uint16_t keyCode = 0;
        bool pressed = false;
        bool operator==(const HoldKey&) const = default;
    };
    struct SecondaryClick {  // kind 4: no payload
        bool operator==(const SecondaryClick&) const = default;
    };
    using Command =
        std::variant<OpenApp, Keystroke, HoldModifiers, RunShortcut, HoldKey, SecondaryClick>;

    Command command;

    static constexpr uint32_t magic = 0x564C5843;  // "VLXC", most significant byte first
    static constexpr std::size_t headerBytes = 6;
    // The longest open-app payload.
    static constexpr std::size_t maxPayload = 128;
    static constexpr std::size_t maxShortcutBytes = 64;
    static constexpr std::size_t maxFrameBytes = headerBytes + maxPayload;

    // The keys an iPad may hold down: Space alone.
    static const std::unordered_set<uint16_t>& holdableKeys();

    // Below 128 and not a modifier key or Caps Lock (54...63); modifiers travel as bits.
    static constexpr bool isKeystrokeKey(uint16_t keyCode) {
        return keyCode < 128 && !(keyCode >= 54 && keyCode <= 63);
    }

    // At least 4 bytes and the command magic; nothing else is checked.
    static bool matches(std::span<const uint8_t> bytes);
    // Nothing for any malformed or unknown command; never throws.
    static std::optional<SpikeCommand> decode(std::span<const uint8_t> bytes);
    // As decode, and an app to open must also be in the allowed set.
    static std::optional<SpikeCommand> decode(std::span<const uint8_t> bytes,
                                              const std::unordered_set<std::string>& allowedApps);

    // The command an express key sends when it goes down (pressed) or up: a keystroke and a
    // shortcut on the press only, a modifier hold on both; nothing for the other actions or for
    // a key code or modifiers a command frame would refuse.
    static std::optional<SpikeCommand> fromExpressKey(const protocol::ExpressKeyAction& expressKey,
                                                      bool pressed);

    // Writes the frame without checks: a bundle id is cut to 128 bytes and a shortcut name to 64
    // (possibly inside a character), so a frame from bad values may fail decode.
    std::vector<uint8_t> encode() const;

    bool operator==(const SpikeCommand&) const = default;
};

// The apps openApp may launch when the user has not chosen: the receiver's default allowed apps,
// also the seed of the user's first allowlist.
const std::unordered_set<std::string>& defaultAllowedApps();

}  // namespace vellox::probe
