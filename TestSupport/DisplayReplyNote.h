#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vellox::ipadsim {

// What the simulated iPad says when the Mac answers a Display-mode request, on either route:
// "display stopped (session 4, video 0x0): Display mode is not allowed here". Nothing when the
// bytes are not a reply.
std::optional<std::string> displayReplyNote(std::span<const uint8_t> bytes);

}  // namespace vellox::ipadsim
