#pragma once

#include "TabletProtocol/KeyModifiers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellox::ipadsim {

// Modifier names as the tool's commands take them, joined by '+': "shift", "control+option",
// "command+shift"; "ctrl", "alt" and "fn" too. Nothing for an empty or unknown name.
std::optional<protocol::KeyModifiers> modifierNames(const std::string& text);

// The command frame that presses (pressed) or releases these modifiers on the Mac.
std::vector<uint8_t> holdModifiersFrame(protocol::KeyModifiers modifiers, bool pressed);

// The hold or release command of the names: "space" holds the Space key (the one key an iPad may
// hold), anything else is modifier names. Nothing for names neither reads.
std::optional<std::vector<uint8_t>> holdFrame(const std::string& names, bool pressed);

// What the tool prints after sending one: "holding shift", "released control+option", or, for
// a hold the computer refuses whatever else is down, that it refuses it. The computer sends no
// answer to a hold: the tool knows its rule, Super (the iPad's control) never held alone.
std::string holdModifiersReply(const std::string& names, bool pressed);

}  // namespace vellox::ipadsim
