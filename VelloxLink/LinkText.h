#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The cleaner for every label a peer supplies or that is shown for a peer: certificate labels,
// trust record labels, identity announcements, the allow request's name, the Mac's name in
// invitations.
namespace vellox::link::LinkText {

inline constexpr std::size_t maxBytes = 64;

// Walks the text by grapheme cluster and drops every cluster that holds a control, format,
// separator (line or paragraph), surrogate, private-use or unassigned scalar. Stops at the first
// kept cluster that would take the text past limit UTF-8 bytes. Never splits a character, trims
// nothing, may return an empty text. Ill-formed UTF-8 is read with each bad sequence as U+FFFD.
std::string sanitize(std::string_view text, std::size_t limit = maxBytes);

// Whether label bytes from the wire are acceptable as they stand: at most limit bytes, well-formed
// UTF-8 (no repair needed) and left unchanged by sanitize.
bool isClean(std::string_view bytes, std::size_t limit = maxBytes);

}  // namespace vellox::link::LinkText
