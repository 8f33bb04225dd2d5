#pragma once

#include "VelloxLink/ByteReader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Reads a label as it travels in the link's records: a length byte, then that many bytes (both
// throw truncated when short), then invalidField "label" when the bytes are longer than limit or
// not clean.
std::string readLabel(ByteReader& reader, std::size_t limit = maxBytes);

// Writes a label that is already clean (at most 255 bytes): its length byte, then its bytes.
void appendLabel(std::vector<uint8_t>& out, std::string_view label);

}  // namespace vellox::link::LinkText
