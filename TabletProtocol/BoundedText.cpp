/*
 * Checks text against a TextRule before a BoundedText can exist. Both constructors end in the
 * byte-span one, which copies the bytes and the rule, then tests byte count, UTF-8 form and
 * character set, throwing at the first failure. The ready-made rules are function-local statics,
 * each built on its first call and then shared by reference.
 */
#include "TabletProtocol/BoundedText.h"

#include "Platform/Unicode.h"
#include "TabletProtocol/WireError.h"

namespace vellox::protocol {

namespace unicode = platform::unicode;

namespace {

bool isAsciiBundleByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

bool isDisplayScalar(char32_t s) {
    return s >= 0x20 && !(s >= 0x7F && s <= 0x9F);
}

// The text is already known to be well-formed UTF-8.
bool satisfies(std::string_view text, TextCharset charset) {
    switch (charset) {
    case TextCharset::printableASCII:
        for (char c : text) {
            auto byte = static_cast<uint8_t>(c);
            if (byte < 0x20 || byte > 0x7E) return false;
        }
        return true;
    case TextCharset::displayText:
    case TextCharset::typedText: {
        auto scalars = unicode::scalars(text);
        if (!scalars) return false;
        for (char32_t s : *scalars) {
            if (isDisplayScalar(s)) continue;
            // Tab and line feed lie below 0x20, so isDisplayScalar has already refused them and
            // typedText must let them back in. A carriage return still fails, so text with "\r\n"
            // line ends is rejected.
            if (charset == TextCharset::typedText && (s == U'\t' || s == U'\n')) continue;
            return false;
        }
        return true;
    }
    case TextCharset::bundleIdentifier: {
        for (char c : text) {
            if (!isAsciiBundleByte(c)) return false;
        }
        // The empty test must come first, because front() and back() need at least one character.
        // Together with the searches below, "com.app" passes, while "app" (no dot), ".app" and
        // "a..b" fail.
        if (text.empty() || text.front() == '.' || text.back() == '.') return false;
        return text.find('.') != std::string_view::npos &&
               text.find("..") == std::string_view::npos;
    }
    }
    return false;
}

}  // namespace

TextRule::TextRule(std::string field, int64_t minBytes, int64_t maxBytes, TextCharset charset)
    : field(std::move(field)), minBytes(minBytes), maxBytes(maxBytes), charset(charset) {
    if (minBytes < 0 || minBytes > maxBytes) {
        // The constructor's parameter was moved from in the initializer list, so the name has to
        // be read from the member.
        throw WireError(WireError::ValueOutOfRange{this->field + ".bounds"});
    }
}

const TextRule& TextRule::label() {
    static const TextRule rule("label", 1, 32, TextCharset::displayText);
    return rule;
}

const TextRule& TextRule::shortcutName() {
    static const TextRule rule("shortcutName", 1, 64, TextCharset::displayText);
    return rule;
}

const TextRule& TextRule::text() {
    static const TextRule rule("text", 1, 256, TextCharset::typedText);
    return rule;
}

const TextRule& TextRule::bundleIdentifier() {
    // Three bytes is the shortest identifier the charset can accept, as in "a.b".
    static const TextRule rule("bundleIdentifier", 3, 155, TextCharset::bundleIdentifier);
    return rule;
}

const TextRule& TextRule::displayName() {
    static const TextRule rule("displayName", 0, 64, TextCharset::displayText);
    return rule;
}

BoundedText::BoundedText(std::string_view text, const TextRule& rule)
    : BoundedText(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), rule) {}

BoundedText::BoundedText(std::span<const uint8_t> utf8, const TextRule& rule)
    : utf8_(utf8.begin(), utf8.end()), rule_(rule) {
    // Bounds count bytes, not characters: a two-byte "é" uses up two of the 32 bytes that label()
    // allows.
    auto count = static_cast<int64_t>(utf8.size());
    if (count < rule.minBytes || count > rule.maxBytes) {
        throw WireError(
            WireError::CountOutOfRange{rule.field, count, {rule.minBytes, rule.maxBytes}});
    }
    std::string_view text(reinterpret_cast<const char*>(utf8.data()), utf8.size());
    // Well-formed exactly when decoding would need no replacement character.
    if (!unicode::isValidUTF8(text)) throw WireError(WireError::InvalidText{rule.field});
    if (!satisfies(text, rule.charset)) throw WireError(WireError::InvalidText{rule.field});
}

}  // namespace vellox::protocol
