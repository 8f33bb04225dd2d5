/*
 * Checks which texts BoundedText accepts under a TextRule and which exact WireError it raises for
 * the others. A table of cases runs through the failure helper, which turns a throw into a value
 * so that acceptance and refusal are compared in the same way. Separate tests cover equality
 * between texts and the bounds a rule itself may have.
 */
#include "TabletProtocol/BoundedText.h"
#include "TabletProtocol/WireError.h"

#include <gtest/gtest.h>

#include <optional>

using namespace vellox::protocol;

namespace {

// The error a text raises under a rule, or nothing when it is accepted.
std::optional<WireError> failure(std::string_view text, const TextRule& rule) {
    try {
        BoundedText value(text, rule);
        // An accepted text must also come back unchanged. A mismatch is recorded without ending
        // the helper, so the table goes on to its next case.
        EXPECT_EQ(value.string(), text);
        return std::nullopt;
    } catch (const WireError& error) {
        return error;
    }
}

// Builds the expected error for a length outside the closed range lo to hi, where n is the length
// in bytes.
WireError count(const char* field, int64_t n, int64_t lo, int64_t hi) {
    return WireError(WireError::CountOutOfRange{field, n, {lo, hi}});
}
WireError invalid(const char* field) {
    return WireError(WireError::InvalidText{field});
}

// Four bytes for one character show that limits count bytes: eight of them fill a label's 32
// exactly, while nine make 36 and are refused.
const std::string grin = "\xF0\x9F\x98\x80";  // four bytes

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

}  // namespace

TEST(BoundedText, RulesAndTheirFailures) {
    // A rule made on the spot, to test the ASCII charset: the Greek letter is well-formed UTF-8
    // but still invalid here.
    const TextRule appVersion("appVersion", 1, 32, TextCharset::printableASCII);
    struct Case {
        const char* name;
        std::string text;
        const TextRule& rule;
        std::optional<WireError> error;
    };
    // Lengths sit on both sides of each tested bound, such as 32 and 33 for a label or 155 and 156
    // for a bundle identifier. The bytes C2 85 are a well-formed control character, refused by
    // charset, whereas C3 followed by a parenthesis is broken UTF-8; both give invalidText. The
    // no-break space literal is split because a following b would be read as another hex digit of
    // the escape.
    const Case cases[] = {
        {"empty label", "", TextRule::label(), count("label", 0, 1, 32)},
        {"33-byte label", std::string(33, 'a'), TextRule::label(), count("label", 33, 1, 32)},
        {"32-byte label", std::string(32, 'a'), TextRule::label(), std::nullopt},
        {"eight emoji", repeat(grin, 8), TextRule::label(), std::nullopt},
        {"nine emoji", repeat(grin, 9), TextRule::label(), count("label", 36, 1, 32)},
        {"label with line feed", "a\nb", TextRule::label(), invalid("label")},
        {"label with C1 control", "a\xC2\x85", TextRule::label(), invalid("label")},
        {"label with DEL", "a\x7F", TextRule::label(), invalid("label")},
        {"label with no-break space",
         "a\xC2\xA0"
         "b",
         TextRule::label(), std::nullopt},
        {"ill-formed label", "a\xC3(", TextRule::label(), invalid("label")},
        // Length is checked before the bytes: an over-long ill-formed text is a count error.
        {"long ill-formed", std::string(40, '\xFF'), TextRule::label(), count("label", 40, 1, 32)},
        {"typed tab and line feed", "a\tb\nc", TextRule::text(), std::nullopt},
        {"typed carriage return", "a\r\n", TextRule::text(), invalid("text")},
        {"shortcut", "Resize \xE2\x86\x92 50%", TextRule::shortcutName(), std::nullopt},
        {"bundle com.example", "com.example", TextRule::bundleIdentifier(), std::nullopt},
        {"bundle com", "com", TextRule::bundleIdentifier(), invalid("bundleIdentifier")},
        {"bundle a..b", "com..example", TextRule::bundleIdentifier(), invalid("bundleIdentifier")},
        {"bundle leading dot", ".com.example", TextRule::bundleIdentifier(),
         invalid("bundleIdentifier")},
        {"bundle trailing dot", "com.example.", TextRule::bundleIdentifier(),
         invalid("bundleIdentifier")},
        {"bundle space", "com.ex ample", TextRule::bundleIdentifier(), invalid("bundleIdentifier")},
        {"bundle two bytes", "a.", TextRule::bundleIdentifier(),
         count("bundleIdentifier", 2, 3, 155)},
        {"bundle 155 bytes", "a." + std::string(153, 'b'), TextRule::bundleIdentifier(),
         std::nullopt},
        {"bundle 156 bytes", "a." + std::string(154, 'b'), TextRule::bundleIdentifier(),
         count("bundleIdentifier", 156, 3, 155)},
        {"version with Greek", "1.0\xCE\xB1", appVersion, invalid("appVersion")},
        {"version", "2.4.1 (build 7)", appVersion, std::nullopt},
    };
    // The case name is streamed into the message because the loop would otherwise not show which
    // row failed.
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.text, c.rule), c.error) << c.name;
}

// The same four bytes under two rules are different values, so code that compares texts must build
// both with the same rule.
TEST(BoundedText, EqualityIncludesTheRule) {
    BoundedText asLabel("Undo", TextRule::label());
    BoundedText asShortcut("Undo", TextRule::shortcutName());
    EXPECT_NE(asLabel, asShortcut);
    EXPECT_EQ(asLabel, BoundedText("Undo", TextRule::label()));
    EXPECT_EQ(asLabel.rule(), TextRule::label());
    EXPECT_EQ(asLabel.utf8(), (std::vector<uint8_t>{'U', 'n', 'd', 'o'}));
}

TEST(TextRule, BoundsMustBeOrdered) {
    EXPECT_THROW(TextRule("x", 5, 4, TextCharset::displayText), WireError);
    try {
        TextRule("name", -1, 4, TextCharset::displayText);
        // Without this, a constructor that accepted the bad bounds would let the test pass without
        // checking anything.
        FAIL();
    } catch (const WireError& e) {
        // A rule with bad bounds is reported under its own field name with ".bounds" appended, and
        // as a value error, not a count error.
        EXPECT_EQ(e, WireError(WireError::ValueOutOfRange{"name.bounds"}));
    }
    // Equal bounds are allowed, even 0 to 0, which describes a field that must be empty.
    EXPECT_NO_THROW(TextRule("empty ok", 0, 0, TextCharset::printableASCII));
}
