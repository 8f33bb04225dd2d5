#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>

namespace vellox::link {

// The one error of every encoder and decoder of the link protocol. Two errors are equal when they
// have the same case and equal values. what() is the case form, for example
// "payloadTooLarge(size: 300, limit: 256)" or "invalidField(\"label\")".
class LinkWireError : public std::exception {
public:
    enum class Case : uint8_t {
        unsupportedVersion,
        unknownType,
        payloadTooLarge,
        wrongLength,
        trailingBytes,
        invalidField,
        truncated,
        badMagic,
        reservedBitsSet,
    };

    static LinkWireError unsupportedVersion(uint8_t version);
    static LinkWireError unknownType(uint8_t type);
    static LinkWireError payloadTooLarge(int64_t size, int64_t limit);
    static LinkWireError wrongLength(int64_t expected, int64_t actual);
    static LinkWireError trailingBytes(int64_t count);
    static LinkWireError invalidField(std::string field);
    static LinkWireError truncated();
    static LinkWireError badMagic();
    static LinkWireError reservedBitsSet();

    Case kind() const { return kind_; }
    // The byte of unsupportedVersion and unknownType, the size or expected length of
    // payloadTooLarge and wrongLength, the count of trailingBytes; 0 otherwise.
    int64_t first() const { return first_; }
    // The limit of payloadTooLarge and the actual length of wrongLength; 0 otherwise.
    int64_t second() const { return second_; }
    // The field name of invalidField; empty otherwise.
    const std::string& field() const { return field_; }

    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const LinkWireError& other) const {
        return kind_ == other.kind_ && first_ == other.first_ && second_ == other.second_ &&
               field_ == other.field_;
    }

private:
    LinkWireError(Case kind, int64_t first, int64_t second, std::string field);

    Case kind_;
    int64_t first_;
    int64_t second_;
    std::string field_;
    std::string text_;
};

std::ostream& operator<<(std::ostream& out, const LinkWireError& error);

}  // namespace vellox::link
