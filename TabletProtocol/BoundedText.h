#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::protocol {

// Which characters a text may hold.
enum class TextCharset : uint8_t {
    printableASCII,    // every byte in 0x20...0x7E
    displayText,       // no scalar below U+0020 and none in U+007F...U+009F
    typedText,         // as displayText, but tab and line feed are allowed
    bundleIdentifier,  // ASCII letters, digits, '-' and '.'; two or more non-empty pieces
};

// A field's name, its byte bounds and its characters. The name goes into every error.
struct TextRule {
    std::string field;
    int64_t minBytes = 0;
    int64_t maxBytes = 0;
    TextCharset charset = TextCharset::displayText;

    // Throws WireError valueOutOfRange("<field>.bounds") unless 0 <= minBytes <= maxBytes.
    TextRule(std::string field, int64_t minBytes, int64_t maxBytes, TextCharset charset);

    // Express-key labels: 1...32 bytes of display text.
    static const TextRule& label();
    // Names of Shortcuts a key may run: 1...64 bytes of display text.
    static const TextRule& shortcutName();
    // Text a key types: 1...256 bytes, tabs and line feeds allowed.
    static const TextRule& text();
    // Apps a key opens in the framed protocol: 3...155 bytes. Not the link messages' bundle-id
    // rule, which has other bounds.
    static const TextRule& bundleIdentifier();
    // Display names in the framed protocol's display list: 0...64 bytes of display text.
    static const TextRule& displayName();

    bool operator==(const TextRule&) const = default;
};

// Text that crosses between the iPad and the Mac, held with the rule it was checked against.
// Building one is the only place such text is validated: a value's bytes always satisfy its rule.
class BoundedText {
public:
    // Throws WireError, checking in order: countOutOfRange(field, bytes, min...max), invalidText
    // for ill-formed UTF-8, invalidText for a character outside the charset. Never cuts.
    BoundedText(std::string_view text, const TextRule& rule);
    BoundedText(std::span<const uint8_t> utf8, const TextRule& rule);

    const std::vector<uint8_t>& utf8() const { return utf8_; }
    const TextRule& rule() const { return rule_; }
    std::string string() const { return std::string(utf8_.begin(), utf8_.end()); }

    // Equal bytes under different rules are different values.
    bool operator==(const BoundedText&) const = default;

private:
    std::vector<uint8_t> utf8_;
    TextRule rule_;
};

}  // namespace vellox::protocol
