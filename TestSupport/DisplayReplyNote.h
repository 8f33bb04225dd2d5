#pragma once

#include "DisplayCore/DisplayStopReason.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellox::ipadsim {

// What the simulated iPad says when the Mac answers a Display-mode request, on either route:
// "display stopped (session 4, video 0x0): Display mode is not allowed here"; and for a page of
// the Mac's sources, one line per source with the command that asks for it. Nothing when the
// bytes are neither.
std::optional<std::string> displayReplyNote(std::span<const uint8_t> bytes);

// Why the computer stopped or refused Display mode, as that note ends; empty for `none`.
std::string_view displayStopWords(display::DisplayStopReason reason);

}  // namespace vellox::ipadsim
