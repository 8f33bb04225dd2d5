#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellox::framing {

// Short labels a peer may show (app names, device labels, preset names). Distinct from the label
// rule of the Wi-Fi link protocol.
namespace LinkText {

inline constexpr std::size_t appNameBytes = 64;
inline constexpr std::size_t deviceLabelBytes = 48;
inline constexpr std::size_t presetNameBytes = 24;

// The longest prefix of whole characters (grapheme clusters) whose UTF-8 length is at most
// maxBytes; a character is never cut.
std::string clip(std::string_view text, std::size_t maxBytes);

// Well-formed UTF-8 with at least one visible scalar, and no line or paragraph separator,
// control, format, surrogate, private-use or unassigned scalar. Spaces alone are not content.
bool isValid(std::string_view text);

}  // namespace LinkText

}  // namespace vellox::framing
