/*
 * Covers the message that carries text to be typed and the result message that answers it. Text
 * has to pass isValidText(), which combines a byte limit, a rule for single scalars and a rule for
 * flag tag sequences; make() and decode() apply the same standard. clip() is the lenient way in:
 * it cuts and filters arbitrary input until it passes, or returns an empty string. The tables list
 * inputs on both sides of each rule, so a changed rule shows up as a named row.
 */
#include "LinkFraming/TypeText.h"
#include "LinkFraming/tests/LinkMessageTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellox::framing;
using namespace vellox::framing::test;

namespace {

// A black flag, five tag characters that spell gbeng, and the cancel tag that must end the run.
// Each of the seven scalars takes four bytes in UTF-8, 28 in total.
const std::string englandFlag = "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067"
                                "\U000E007F";
const std::string blackFlag = "\U0001F3F4";

}  // namespace

TEST(TypeText, ValidTexts) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // The limit of 246 counts bytes, not characters: 242 letters and a four-byte emoji just fit.
    // The two joiners are let through although the zero-width space is refused, and an unassigned
    // code point passes while noncharacters do not. Strings with an explicit length keep an
    // embedded NUL, which would otherwise end the literal early.
    const Case cases[] = {
        {"246 one-byte characters", std::string(246, 'a'), true},
        {"247 bytes", std::string(247, 'a'), false},
        {"empty", "", false},
        {"letters, tab and line feed", "A\tB\nC", true},
        {"carriage return", "A\rB", false},
        {"other control", std::string("A\x01", 2), false},
        {"NUL", std::string("A\0B", 3), false},
        {"zero-width space (a format character)", "A\u200BB", false},
        {"zero-width joiner between emoji", "\U0001F469\u200D\U0001F4BB", true},
        {"zero-width non-joiner", "A\u200CB", true},
        {"private use", "A\uE000", false},
        {"line separator", "A\u2028", false},
        {"paragraph separator", "A\u2029", false},
        {"noncharacter", "A\uFDD0", false},
        {"noncharacter at the end of a plane", "A\U0001FFFF", false},
        {"unassigned", "A\u0378", true},
        {"ill-formed UTF-8", std::string("A\xC3", 2), false},
        {"England flag", englandFlag, true},
        {"black flag with the cancel tag alone", blackFlag + "\U000E007F", false},
        {"tag after a letter", "A\U000E0067\U000E007F", false},
        {"tags without the cancel tag at the end", blackFlag + "\U000E0067\U000E0062", false},
        {"tags without the cancel tag, then a letter", blackFlag + "\U000E0067A", false},
        {"two flags in a row", englandFlag + englandFlag, true},
        {"cancel tag out of a run", blackFlag + "\U000E007F\U000E007F", false},
        {"a 4-byte emoji ending at byte 246", std::string(242, 'a') + "\U0001F600", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TypeText::isValidText(c.text), c.valid);
        // make() has to agree with isValidText() on every row, so callers can rely on either one.
        EXPECT_EQ(TypeText::make(7, c.text, false).has_value(), c.valid);
    }
}

TEST(TypeText, ScalarAndTagRules) {
    EXPECT_TRUE(TypeText::isAllowedScalar(U'\t'));
    EXPECT_TRUE(TypeText::isAllowedScalar(U'\n'));
    EXPECT_FALSE(TypeText::isAllowedScalar(U'\r'));
    EXPECT_FALSE(TypeText::isAllowedScalar(0x85));  // next line, a control
    EXPECT_TRUE(TypeText::isAllowedScalar(U' '));
    // Tag characters pass as single scalars. Whether they stand in a proper flag sequence is
    // decided separately by tagSequencesValid(), so both checks are needed.
    EXPECT_TRUE(TypeText::isAllowedScalar(0xE0020));
    EXPECT_TRUE(TypeText::isAllowedScalar(0xE007F));
    EXPECT_FALSE(TypeText::isAllowedScalar(0xE0001));  // language tag: format, not allowed
    EXPECT_FALSE(TypeText::isAllowedScalar(0xFEFF));   // byte-order mark
    // A surrogate is not a scalar value, and 0x110000 lies one past the last code point.
    EXPECT_FALSE(TypeText::isAllowedScalar(0xD800));
    EXPECT_FALSE(TypeText::isAllowedScalar(0x110000));
    EXPECT_TRUE(TypeText::tagSequencesValid(std::u32string_view(U"plain")));
    // Empty text satisfies the tag rule although isValidText() refuses it, so the check for
    // emptiness is separate. Bytes that are not UTF-8 fail instead of being skipped.
    EXPECT_TRUE(TypeText::tagSequencesValid(std::string_view("")));
    EXPECT_FALSE(TypeText::tagSequencesValid(std::string_view("\xFF")));
}

TEST(TypeText, WireFormatAndRoundTrip) {
    const auto message = TypeText::make(0x1234, "Hi\n", true);
    ASSERT_TRUE(message);
    // After the magic come version 1, the returnAfter flag, the id 0x1234 lowest byte first, and a
    // two-byte length of 3, also lowest byte first. The text starts at offset 10.
    const Bytes wire = bytes({'W', 'X', 'L', 'V', 1, 1, 0x34, 0x12, 3, 0}) + std::string("Hi\n");
    EXPECT_EQ(message->encode(), wire);
    EXPECT_EQ(TypeText::decode(wire), message);
    EXPECT_TRUE(TypeText::matches(wire));
    EXPECT_FALSE(TypeTextResult::matches(wire));

    for (const std::string& text : {std::string(246, 'x'), englandFlag, std::string("\t")}) {
        const auto longest = TypeText::make(0xFFFF, text, false);
        ASSERT_TRUE(longest);
        EXPECT_EQ(TypeText::decode(longest->encode()), longest);
    }
    // Ten header bytes and 246 text bytes give 256, so maxBytes and the text limit have to change
    // together.
    EXPECT_EQ(TypeText::make(1, std::string(246, 'x'), false)->encode().size(), TypeText::maxBytes);
    // Unequal values may share a hash in general; this pair pins that returnAfter takes part in
    // it.
    EXPECT_NE(std::hash<TypeText>{}(*TypeText::make(1, "a", false)),
              std::hash<TypeText>{}(*TypeText::make(1, "a", true)));
}

TEST(TypeText, Refusals) {
    // The first eight bytes of a valid message, up to the id. Each row adds its own length field
    // and text.
    const Bytes header = bytes({'W', 'X', 'L', 'V', 1, 0, 1, 0});
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The length field must equal the number of bytes that follow it, neither fewer nor more. In
    // the 247-byte row the two agree, so the text limit alone causes the refusal.
    const Case cases[] = {
        {"returnAfter 2", bytes({'W', 'X', 'L', 'V', 1, 2, 1, 0, 1, 0, 'a'})},
        {"text length 0", header + bytes({0, 0, 'a'})},
        {"length field one byte short of the buffer", header + bytes({1, 0, 'a', 'b'})},
        {"length field one byte past the buffer", header + bytes({3, 0, 'a', 'b'})},
        {"header only", header + bytes({0, 0})},
        {"version 2", bytes({'W', 'X', 'L', 'V', 2, 0, 1, 0, 1, 0, 'a'})},
        {"result magic", bytes({'R', 'X', 'L', 'V', 1, 0, 1, 0, 1, 0, 'a'})},
        {"ill-formed UTF-8", header + bytes({1, 0, 0xC3})},
        {"carriage return", header + bytes({1, 0, '\r'})},
        {"247-byte text", header + bytes({247, 0}) + std::string(247, 'a')},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(TypeText::decode(c.bytes)) << c.name;
}

TEST(TypeText, Clip) {
    struct Case {
        const char* name;
        std::string text;
        std::string clipped;
    };
    const std::string a240(240, 'a');
    // The walk goes character by character and stops at the first one that does not fit. With 243
    // letters an emoji would reach byte 247, so the walk ends there and the b is not added,
    // although it would fit. A character whose scalars are all dropped costs nothing and the walk
    // goes on. The literal with \x01 is split because the c after it would be read as another hex
    // digit.
    const Case cases[] = {
        {"a fitting text is kept", "Hello", "Hello"},
        {"control characters dropped, the rest kept",
         "a\rb\x01"
         "c\td",
         "abc\td"},
        {"CRLF keeps its line feed", "a\r\nb", "a\nb"},
        {"emoji ending at byte 246 stays", std::string(242, 'a') + "\U0001F600" + "b",
         std::string(242, 'a') + "\U0001F600"},
        {"emoji past byte 246 stops the walk", std::string(243, 'a') + "\U0001F600" + "b",
         std::string(243, 'a')},
        {"emoji at byte 240 followed by more text", a240 + "\U0001F600" + "bcdefg",
         a240 + "\U0001F600" + "bc"},
        {"a character that loses every scalar does not stop the walk",
         std::string(245, 'a') + "\u2028" + "b", std::string(245, 'a') + "b"},
        {"broken tags are dropped, the flag kept", blackFlag + "\U000E0067\U000E0062" + "x",
         blackFlag + "x"},
        {"a well-formed flag is kept whole", englandFlag + "!", englandFlag + "!"},
        {"private use and separators go", "a\uE000b\u2029c", "abc"},
        {"stray bytes become replacement characters", std::string("a\xFF", 2), "a\uFFFD"},
        {"nothing left", "\r\r", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clipped = TypeText::clip(c.text);
        EXPECT_EQ(clipped, c.clipped);
        // Empty is a legal result of clip() but not a valid text, so a caller has to check for it
        // before using make().
        if (!clipped.empty()) {
            EXPECT_TRUE(TypeText::isValidText(clipped));
        }
    }
}

TEST(TypeTextResult, WireFormatAndRefusals) {
    const TypeTextResult busy{0x1234, TypeTextResult::Outcome::busy};
    // The result is eight bytes: magic, version 1, the outcome, which is 3 for busy, and the id
    // lowest byte first.
    EXPECT_EQ(busy.encode(), bytes({'R', 'X', 'L', 'V', 0x01, 0x03, 0x34, 0x12}));
    for (auto outcome : TypeTextResult::allOutcomes) {
        const TypeTextResult result{0xBEEF, outcome};
        EXPECT_EQ(TypeTextResult::decode(result.encode()), result);
    }
    // The accepted outcomes run from 1 to 7, and the refusals below try 0 and 8 right next to
    // those ends.
    EXPECT_EQ(uint8_t(TypeTextResult::allOutcomes.front()), 1);
    EXPECT_EQ(uint8_t(TypeTextResult::allOutcomes.back()), 7);
    EXPECT_FALSE(TypeTextResult::decode(bytes({'R', 'X', 'L', 'V', 1, 0, 0x34, 0x12})));
    EXPECT_FALSE(TypeTextResult::decode(bytes({'R', 'X', 'L', 'V', 1, 8, 0x34, 0x12})));
    EXPECT_FALSE(TypeTextResult::decode(bytes({'R', 'X', 'L', 'V', 1, 3, 0x34, 0x12, 0})));
    EXPECT_FALSE(TypeTextResult::decode(bytes({'R', 'X', 'L', 'V', 2, 3, 0x34, 0x12})));
    EXPECT_FALSE(TypeTextResult::decode(bytes({'W', 'X', 'L', 'V', 1, 3, 0x34, 0x12})));
    EXPECT_TRUE(TypeTextResult::matches(busy.encode()));
}
