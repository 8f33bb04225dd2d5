/*
 * Writes a wire error out as text once, when the error is constructed. The constructor stores the
 * case and visits it with Describe, whose result becomes the string that what() returns. Each case
 * prints as its name in lower camel case, followed by its fields in parentheses if it has any.
 */
#include "TabletProtocol/WireError.h"

namespace vellox::protocol {

namespace {

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}
std::string num(int64_t v) {
    return std::to_string(v);
}
// Kept apart from the signed form so that large values print correctly: the highest 64-bit raw
// value would otherwise come out as -1.
std::string unum(uint64_t v) {
    return std::to_string(v);
}

// Has one overload for each alternative of the variant. A new case without an overload makes
// std::visit fail to compile, so none can go without text.
struct Describe {
    std::string operator()(const WireError::FrameTooLarge& e) const {
        return "frameTooLarge(size: " + num(e.size) + ", limit: " + num(e.limit) + ")";
    }
    std::string operator()(const WireError::Truncated& e) const {
        return "truncated(field: " + quoted(e.field) + ")";
    }
    std::string operator()(const WireError::UnsupportedWireVersion& e) const {
        return "unsupportedWireVersion(" + unum(e.version) + ")";
    }
    std::string operator()(const WireError::UnknownMessageType& e) const {
        return "unknownMessageType(" + unum(e.code) + ")";
    }
    std::string operator()(const WireError::UnsupportedMessageVersion& e) const {
        // Starting from a std::string makes each + a string concatenation, as two C strings can't
        // be added.
        return std::string("unsupportedMessageVersion(type: ") + name(e.type) +
               ", version: " + unum(e.version) + ")";
    }
    std::string operator()(const WireError::ReservedFlagsSet& e) const {
        return "reservedFlagsSet(" + unum(e.flags) + ")";
    }
    std::string operator()(const WireError::PayloadLengthMismatch& e) const {
        return "payloadLengthMismatch(declared: " + num(e.declared) + ", actual: " + num(e.actual) +
               ")";
    }
    std::string operator()(const WireError::PayloadTooLarge& e) const {
        return std::string("payloadTooLarge(type: ") + name(e.type) + ", size: " + num(e.size) +
               ", limit: " + num(e.limit) + ")";
    }
    std::string operator()(const WireError::TrailingBytes& e) const {
        return std::string("trailingBytes(type: ") + name(e.type) + ", count: " + num(e.count) +
               ")";
    }
    std::string operator()(const WireError::SessionRule& e) const {
        return std::string("sessionRule(type: ") + name(e.type) + ")";
    }
    std::string operator()(const WireError::CountOutOfRange& e) const {
        // Empty video data reads: countOutOfRange(field: "chunkData", count: 0, allowed:
        // 1...1136).
        return "countOutOfRange(field: " + quoted(e.field) + ", count: " + num(e.count) +
               ", allowed: " + num(e.allowed.lower) + "..." + num(e.allowed.upper) + ")";
    }
    std::string operator()(const WireError::ValueOutOfRange& e) const {
        return "valueOutOfRange(field: " + quoted(e.field) + ")";
    }
    std::string operator()(const WireError::UnknownEnumValue& e) const {
        return "unknownEnumValue(field: " + quoted(e.field) + ", raw: " + unum(e.raw) + ")";
    }
    std::string operator()(const WireError::InvalidText& e) const {
        return "invalidText(field: " + quoted(e.field) + ")";
    }
    std::string operator()(const WireError::Inconsistent& e) const {
        return "inconsistent(" + quoted(e.rule) + ")";
    }
    std::string operator()(const WireError::ChecksumMismatch& e) const {
        // Both checksums print in decimal, not hexadecimal.
        return "checksumMismatch(expected: " + unum(e.expected) + ", actual: " + unum(e.actual) +
               ")";
    }
    std::string operator()(const WireError::BadMagic&) const { return "badMagic"; }
    std::string operator()(const WireError::ZeroSequence&) const { return "zeroSequence"; }
};

}  // namespace

// Visits the member, not the parameter, which has been moved from. This works because error_ is
// declared before text and is therefore initialized first.
WireError::WireError(Case error) : error_(std::move(error)), text(std::visit(Describe{}, error_)) {}

}  // namespace vellox::protocol
