#pragma once

#include "DisplayCore/DisplayStopReason.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellox::ipadsim {

// What the simulated iPad says when the Mac answers a Display-mode request, on either route:
// "display stopped (session 4, video 0x0): Display mode is not allowed here". Nothing when the
// bytes are not a reply.
std::optional<std::string> displayReplyNote(std::span<const uint8_t> bytes);

// Why the computer stopped or refused Display mode, as that note ends; empty for `none`.
std::string_view displayStopWords(display::DisplayStopReason reason);

}  // namespace vellox::ipadsim
