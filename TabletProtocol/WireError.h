/*
 * Defines the exception that wire code throws, as a closed set of small structs held in one
 * variant. Throwing code fills in the struct for its failure, and catching code inspects error()
 * or compares whole errors, down to the field names and numbers. The readable text is derived from
 * the case at construction and stored beside it.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "TabletProtocol/WireProtocol.h"

namespace vellox::protocol {

// A closed integer range, lower...upper.
struct ClosedRange {
    // Both ends are allowed values: 1 and 1136 each pass a range of 1...1136.
    int64_t lower = 0;
    int64_t upper = 0;
    bool operator==(const ClosedRange&) const = default;
};

// The one failure of the tablet protocol library: wire readers and writers, validating
// constructors, bounded text, the frame codec. Callers match on the case; its payload says which
// field or rule failed. what() is the case written out, for logs.
class WireError : public std::exception {
public:
    // Sizes of the whole frame, header included, unlike those in PayloadTooLarge.
    struct FrameTooLarge {
        int64_t size = 0;
        int64_t limit = 0;
        bool operator==(const FrameTooLarge&) const = default;
    };
    struct Truncated {
        std::string field;
        bool operator==(const Truncated&) const = default;
    };
    struct UnsupportedWireVersion {
        uint8_t version = 0;
        bool operator==(const UnsupportedWireVersion&) const = default;
    };
    struct UnknownMessageType {
        uint8_t code = 0;
        bool operator==(const UnknownMessageType&) const = default;
    };
    struct UnsupportedMessageVersion {
        MessageType type{};
        uint8_t version = 0;
        bool operator==(const UnsupportedMessageVersion&) const = default;
    };
    struct ReservedFlagsSet {
        uint8_t flags = 0;
        bool operator==(const ReservedFlagsSet&) const = default;
    };
    // Signed, because actual is the input size minus the header and goes below zero when the input
    // ends inside the header.
    struct PayloadLengthMismatch {
        int64_t declared = 0;
        int64_t actual = 0;
        bool operator==(const PayloadLengthMismatch&) const = default;
    };
    // In header decoding, size is the length the header claims, not a count of bytes received.
    struct PayloadTooLarge {
        MessageType type{};
        int64_t size = 0;
        int64_t limit = 0;
        bool operator==(const PayloadTooLarge&) const = default;
    };
    // The number of bytes left over once the payload's decoder has finished.
    struct TrailingBytes {
        MessageType type{};
        int64_t count = 0;
        bool operator==(const TrailingBytes&) const = default;
    };
    struct SessionRule {
        MessageType type{};
        bool operator==(const SessionRule&) const = default;
    };
    struct CountOutOfRange {
        std::string field;
        int64_t count = 0;
        ClosedRange allowed;
        bool operator==(const CountOutOfRange&) const = default;
    };
    // Carries no number, only the field. One name can cover two checks: a video chunk reports
    // "chunkIndex" for a bad count as well.
    struct ValueOutOfRange {
        std::string field;
        bool operator==(const ValueOutOfRange&) const = default;
    };
    // Also used for flag bytes with undefined bits, such as a "videoFlags" value of 2.
    struct UnknownEnumValue {
        std::string field;
        uint64_t raw = 0;
        bool operator==(const UnknownEnumValue&) const = default;
    };
    struct InvalidText {
        std::string field;
        bool operator==(const InvalidText&) const = default;
    };
    // A rule between fields is broken; the text is a fixed English sentence naming it.
    struct Inconsistent {
        std::string rule;
        bool operator==(const Inconsistent&) const = default;
    };
    // In a video chunk, expected is the checksum that was sent and actual is the one computed from
    // the data received.
    struct ChecksumMismatch {
        uint32_t expected = 0;
        uint32_t actual = 0;
        bool operator==(const ChecksumMismatch&) const = default;
    };
    struct BadMagic {
        bool operator==(const BadMagic&) const = default;
    };
    struct ZeroSequence {
        bool operator==(const ZeroSequence&) const = default;
    };

    using Case = std::variant<FrameTooLarge, Truncated, UnsupportedWireVersion, UnknownMessageType,
                              UnsupportedMessageVersion, ReservedFlagsSet, PayloadLengthMismatch,
                              PayloadTooLarge, TrailingBytes, SessionRule, CountOutOfRange,
                              ValueOutOfRange, UnknownEnumValue, InvalidText, Inconsistent,
                              ChecksumMismatch, BadMagic, ZeroSequence>;

    // Takes a case struct directly, since each converts to the variant:
    // WireError(WireError::BadMagic{}).
    WireError(Case error);

    const Case& error() const { return error_; }
    // The case name with its payload: countOutOfRange(field: "label", count: 0, allowed: 1...32).
    const char* what() const noexcept override { return text.c_str(); }

    // The text is left out because it follows entirely from the case.
    bool operator==(const WireError& other) const { return error_ == other.error_; }

private:
    // Must stay declared before text, whose initializer reads it.
    Case error_;
    // Held as a member so that what() has nothing to build and can't throw. The pointer it returns
    // lasts only as long as this error object.
    std::string text;
};

}  // namespace vellox::protocol
