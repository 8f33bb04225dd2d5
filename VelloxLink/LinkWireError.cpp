/*
 * Builds the errors for malformed link data and gives each a readable text. Named factories fill
 * two shared number slots and a field name as their case needs, leaving the rest zero or empty.
 * The constructor renders the text once, and the stream operator prints that stored text.
 */
#include "VelloxLink/LinkWireError.h"

#include <ostream>
#include <utility>

namespace vellox::link {

namespace {

// What first and second mean depends on the kind: size and limit for payloadTooLarge, expected and
// actual for wrongLength. For example, wrongLength(5, 3) reads "wrongLength(expected: 5, actual:
// 3)".
std::string formatted(LinkWireError::Case kind, int64_t first, int64_t second,
                      const std::string& field) {
    using Case = LinkWireError::Case;
    switch (kind) {
    case Case::unsupportedVersion: return "unsupportedVersion(" + std::to_string(first) + ")";
    case Case::unknownType: return "unknownType(" + std::to_string(first) + ")";
    case Case::payloadTooLarge:
        return "payloadTooLarge(size: " + std::to_string(first) +
               ", limit: " + std::to_string(second) + ")";
    case Case::wrongLength:
        return "wrongLength(expected: " + std::to_string(first) +
               ", actual: " + std::to_string(second) + ")";
    case Case::trailingBytes: return "trailingBytes(" + std::to_string(first) + ")";
    case Case::invalidField: return "invalidField(\"" + field + "\")";
    case Case::truncated: return "truncated";
    case Case::badMagic: return "badMagic";
    case Case::reservedBitsSet: return "reservedBitsSet";
    }
    // The switch has no default, so a compiler can warn when a new case lacks a text. Only a value
    // outside the listed cases gets here.
    return "unknown";
}

}  // namespace

// The text is made from the members, because the field parameter has already been moved from.
// Members are initialised in declaration order, so text_ must stay declared after the other four.
LinkWireError::LinkWireError(Case kind, int64_t first, int64_t second, std::string field)
    : kind_(kind), first_(first), second_(second), field_(std::move(field)),
      text_(formatted(kind_, first_, second_, field_)) {}

// The byte widens to int64_t, so version 2 prints as the number in "unsupportedVersion(2)" and not
// as a character.
LinkWireError LinkWireError::unsupportedVersion(uint8_t version) {
    return {Case::unsupportedVersion, version, 0, {}};
}
LinkWireError LinkWireError::unknownType(uint8_t type) {
    return {Case::unknownType, type, 0, {}};
}
LinkWireError LinkWireError::payloadTooLarge(int64_t size, int64_t limit) {
    return {Case::payloadTooLarge, size, limit, {}};
}
LinkWireError LinkWireError::wrongLength(int64_t expected, int64_t actual) {
    return {Case::wrongLength, expected, actual, {}};
}
LinkWireError LinkWireError::trailingBytes(int64_t count) {
    return {Case::trailingBytes, count, 0, {}};
}
LinkWireError LinkWireError::invalidField(std::string field) {
    return {Case::invalidField, 0, 0, std::move(field)};
}
LinkWireError LinkWireError::truncated() {
    return {Case::truncated, 0, 0, {}};
}
LinkWireError LinkWireError::badMagic() {
    return {Case::badMagic, 0, 0, {}};
}
LinkWireError LinkWireError::reservedBitsSet() {
    return {Case::reservedBitsSet, 0, 0, {}};
}

std::ostream& operator<<(std::ostream& out, const LinkWireError& error) {
    return out << error.text();
}

}  // namespace vellox::link
