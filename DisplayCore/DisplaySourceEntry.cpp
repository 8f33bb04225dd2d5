/*
 * Builds, cleans, writes and reads the entries of a source list. make and read both rest on
 * cleanName, but differently: make stores the cleaned name, while read refuses a name that
 * cleaning would change. append writes 12 fixed bytes and then the name, and read returns the
 * offset after that name so that a caller can go on to the next entry.
 */
#include "DisplayCore/DisplaySourceEntry.h"

#include <algorithm>

#include "LinkFraming/LinkBytes.h"
#include "Platform/Unicode.h"

namespace vellox::display {

namespace unicode = platform::unicode;

namespace {

// White space (by the character's first scalar, so CR LF counts) or any control scalar.
bool isSeparator(std::string_view character) {
    const auto scalars = unicode::scalars(character);
    if (!scalars || scalars->empty()) return false;
    // Only the first scalar decides here, so a space followed by a combining mark is a separator
    // as a whole and the mark is dropped with it.
    if (unicode::isWhiteSpace(scalars->front())) return true;
    return std::any_of(scalars->begin(), scalars->end(), [](char32_t s) {
        return unicode::generalCategory(s) == unicode::GeneralCategory::Cc;
    });
}

}  // namespace

std::string DisplaySourceEntry::cleanName(std::string_view name) {
    const std::string text =
        unicode::isValidUTF8(name) ? std::string(name) : unicode::repairUTF8(name);
    std::string out;
    bool pendingSpace = false;
    for (std::string_view character : unicode::graphemeClusters(text)) {
        if (isSeparator(character)) {
            // The space is only noted here and written once another character follows, which
            // collapses runs and drops separators at either end.
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) {
            if (out.size() + 1 > maxNameBytes) break;
            out.push_back(' ');
            pendingSpace = false;
        }
        if (out.size() + character.size() > maxNameBytes) break;
        out.append(character);
    }
    // Needed when the space fitted but the next character did not: 47 letters, a space and a
    // letter reach 48 bytes with the space, stop there, and are trimmed back to 47.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::optional<DisplaySourceEntry> DisplaySourceEntry::make(DisplaySource source,
                                                           std::string_view name, int64_t width,
                                                           int64_t height, bool isMain) {
    if (source.which() == DisplaySource::Case::mainDisplay || width <= 0 || height <= 0)
        return std::nullopt;
    std::string cleaned = cleanName(name);
    if (cleaned.empty()) return std::nullopt;
    // The clamp comes before the narrowing cast, so a width of 70,000 becomes 65,535 instead of
    // wrapping to 4,464.
    return DisplaySourceEntry(
        source, std::move(cleaned), static_cast<uint16_t>(std::min<int64_t>(width, 65535)),
        static_cast<uint16_t>(std::min<int64_t>(height, 65535)), isMain && !source.isWindow());
}

DisplaySourceEntry DisplaySourceEntry::extend() {
    // Skips make, so the values must already satisfy read: the name is in clean form, and the
    // sides are 1 because read refuses 0.
    return DisplaySourceEntry(DisplaySource::virtualDisplay(), "Extend", 1, 1, false);
}

std::optional<std::pair<DisplaySourceEntry, std::size_t>>
DisplaySourceEntry::read(std::span<const uint8_t> bytes, std::size_t at) {
    using namespace framing::bytes;
    // Testing the offset first keeps the unsigned subtraction from wrapping around. It also
    // ensures that nameAt below is not past the end.
    if (at > bytes.size() || bytes.size() - at < fixedBytes) return std::nullopt;
    const uint8_t isMainByte = bytes[at + 1];
    if (isMainByte > 1) return std::nullopt;
    const std::size_t length = readU16(bytes, at + 2);
    if (length < 1 || length > maxNameBytes) return std::nullopt;
    const std::size_t nameAt = at + fixedBytes;
    if (bytes.size() - nameAt < length) return std::nullopt;
    const auto source = DisplaySource::make(bytes[at], readU32(bytes, at + 4));
    if (!source || source->which() == DisplaySource::Case::mainDisplay) return std::nullopt;
    const std::string_view name = textView(bytes.subspan(nameAt, length));
    // A name such as "A", two spaces, "B" is refused, since it would clean to a single space.
    if (!unicode::isValidUTF8(name) || cleanName(name) != name) return std::nullopt;
    const uint16_t width = readU16(bytes, at + 8), height = readU16(bytes, at + 10);
    if (width == 0 || height == 0 || name.empty()) return std::nullopt;
    if (isMainByte == 1 && source->isWindow()) return std::nullopt;
    return std::pair{DisplaySourceEntry(*source, std::string(name), width, height, isMainByte == 1),
                     nameAt + length};
}

void DisplaySourceEntry::append(std::vector<uint8_t>& out) const {
    using namespace framing::bytes;
    out.push_back(source_.kind());
    out.push_back(isMain_ ? 1 : 0);
    appendU16(out, static_cast<uint16_t>(name_.size()));
    appendU32(out, source_.id());
    appendU16(out, width_);
    appendU16(out, height_);
    appendText(out, name_);
}

}  // namespace vellox::display
