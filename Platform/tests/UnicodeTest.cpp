/*
 * Checks the Unicode helpers on small hand-picked inputs: character categories, UTF-8 and UTF-16
 * decoding, grapheme clusters, case mapping, sorting and decomposition. Non-ASCII text is mostly
 * spelled as byte escapes, so the expected sizes can be counted from the source. Decoders return
 * something that is empty on malformed input, which is why good results are dereferenced before
 * comparing.
 */
#include "Platform/Unicode.h"

#include <gtest/gtest.h>

using namespace vellox::platform::unicode;

TEST(Unicode, GeneralCategories) {
    struct Case {
        char32_t scalar;
        GeneralCategory category;
    };
    const Case cases[] = {
        {U'A', GeneralCategory::Lu},   {U'a', GeneralCategory::Ll},
        {U' ', GeneralCategory::Zs},   {U'\t', GeneralCategory::Cc},
        {0x85, GeneralCategory::Cc},   {0x200B, GeneralCategory::Cf},
        {0x200D, GeneralCategory::Cf}, {0x2028, GeneralCategory::Zl},
        {0x2029, GeneralCategory::Zp}, {0xE000, GeneralCategory::Co},
        {0xD800, GeneralCategory::Cs}, {0x0378, GeneralCategory::Cn},
        {0x0301, GeneralCategory::Mn}, {U'-', GeneralCategory::Pd},
        {0x2212, GeneralCategory::Sm}, {0x1F600, GeneralCategory::So},
    };
    for (const auto& c : cases) {
        // The cast makes a failure print the code point as a hex number.
        EXPECT_EQ(generalCategory(c.scalar), c.category) << std::hex << uint32_t(c.scalar);
    }
    EXPECT_TRUE(isWhiteSpace(U' '));
    EXPECT_TRUE(isWhiteSpace(0x00A0));
    EXPECT_FALSE(isWhiteSpace(U'x'));
    // Noncharacters are U+FDD0 to U+FDEF and the last two code points of each plane. The ordinary
    // values below sit just outside these ranges, except U+0378, which is unassigned but still no
    // noncharacter.
    for (char32_t nonchar : {0xFDD0u, 0xFDEFu, 0xFFFEu, 0xFFFFu, 0x1FFFEu, 0x10FFFFu})
        EXPECT_TRUE(isNoncharacter(nonchar)) << std::hex << uint32_t(nonchar);
    for (char32_t ordinary : {0xFDCFu, 0xFDF0u, 0xFFFDu, 0x0378u, 0x1FFFDu})
        EXPECT_FALSE(isNoncharacter(ordinary)) << std::hex << uint32_t(ordinary);
}

TEST(Unicode, Utf8Validity) {
    EXPECT_TRUE(isValidUTF8(""));
    EXPECT_TRUE(isValidUTF8("h\xC3\xA9llo"));
    EXPECT_FALSE(isValidUTF8("\xC3"));              // truncated
    EXPECT_FALSE(isValidUTF8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(isValidUTF8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(isValidUTF8("\xF4\x90\x80\x80"));  // past U+10FFFF
    // The stray byte becomes U+FFFD, which is EF BF BD in UTF-8. The literals are split because
    // "\xFFb" would read the b as another hex digit.
    EXPECT_EQ(repairUTF8("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(encodeUTF8(0x1F600), "\xF0\x9F\x98\x80");
    EXPECT_EQ(*scalars("\xC3\xA9"), std::u32string(U"\u00E9"));
}

TEST(Unicode, Utf16ScalarsJoinPairsAndRefuseLoneSurrogates) {
    using Units = std::vector<uint16_t>;
    EXPECT_EQ(*scalarsOfUTF16(Units{}), std::u32string());
    // The pair joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, so four units give three
    // scalars.
    EXPECT_EQ(*scalarsOfUTF16(Units{0x61, 0xD83D, 0xDE00, 0xE9}),
              std::u32string(U"a\U0001F600\u00E9"));
    // A high surrogate at the end, a low one at the start, a high one before an ordinary unit, and
    // a pair in the wrong order.
    for (const Units& broken :
         {Units{0xD83D}, Units{0xDE00, 0x61}, Units{0x61, 0xD83D, 0x62}, Units{0xDE00, 0xD83D}})
        EXPECT_FALSE(scalarsOfUTF16(broken)) << broken.size();
}

TEST(Unicode, GraphemeClustersKeepCharactersWhole) {
    // e + combining acute, a flag of two regional indicators, a family joined with ZWJ, CRLF.
    std::string text = "e\xCC\x81"
                       "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"
                       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
                       "\r\n"
                       "x";
    auto clusters = graphemeClusters(text);
    // Stops the test here on a wrong count, since the lines below index up to 4.
    ASSERT_EQ(clusters.size(), 5u);
    EXPECT_EQ(clusters[0], "e\xCC\x81");
    // Two regional indicators of four bytes each.
    EXPECT_EQ(clusters[1].size(), 8u);
    // Four bytes for each person and three for the joiner: 4 + 3 + 4.
    EXPECT_EQ(clusters[2].size(), 11u);
    EXPECT_EQ(clusters[3], "\r\n");
    EXPECT_EQ(clusters[4], "x");
    EXPECT_TRUE(graphemeClusters("").empty());
}

TEST(Unicode, CaseAndLengths) {
    EXPECT_EQ(toLower("Krita \xC3\x84PFEL"), "krita \xC3\xA4pfel");
    EXPECT_EQ(toLower("\xC4\xB0"), "i\xCC\x87");                   // İ lowers to i + combining dot
    EXPECT_EQ(toUpper("k\xC3\xA4se \xC3\x9F"), "K\xC3\x84SE SS");  // ß uppers to SS
    EXPECT_EQ(toUpper("\xC4\xB1"), "I");                           // dotless ı uppers to I
    // The letter takes one unit and the emoji, being past U+FFFF, a surrogate pair: 1 + 2.
    EXPECT_EQ(utf16Length("a\xF0\x9F\x98\x80"), 3u);
    EXPECT_FALSE(unicodeVersion().empty());
}

TEST(Unicode, LocalizedStandardCompareIgnoresCaseAndReadsNumbers) {
    using vellox::platform::unicode::localizedStandardCompare;
    // Digit runs compare as numbers, 9 before 10; character by character, "1" would sort before
    // "9".
    EXPECT_LT(localizedStandardCompare("App 9", "app 10"), 0);
    EXPECT_LT(localizedStandardCompare("alpha", "Beta"), 0);
    EXPECT_GT(localizedStandardCompare("Zed", "apple"), 0);
    // Zero means equal in sort order, not identical text.
    EXPECT_EQ(localizedStandardCompare("Notes", "notes"), 0);
    // By bytes É (C3 89) would follow F; here it must sort with E.
    EXPECT_LT(localizedStandardCompare("Écran", "Fenêtre"), 0);
}

TEST(Unicode, CanonicalDecompositionSplitsAccentsFromTheirLetters) {
    EXPECT_EQ(canonicalDecomposition(U'\u00E9'), U"e\u0301");        // é
    // The decomposition has to be repeated: ǘ splits into ü and an acute, and ü splits again.
    EXPECT_EQ(canonicalDecomposition(U'\u01D8'), U"u\u0308\u0301");  // ǘ: two marks
    EXPECT_EQ(canonicalDecomposition(U'\u1E69'), U"s\u0323\u0307");  // ṩ: marks in canonical order
    EXPECT_EQ(canonicalDecomposition(U'A'), U"A");
    EXPECT_EQ(canonicalDecomposition(U'\U0001F600'), U"\U0001F600");
    EXPECT_TRUE(isCombiningMark(U'\u0301'));
    EXPECT_FALSE(isCombiningMark(U'e'));
    EXPECT_FALSE(isCombiningMark(U'\u00B4'));  // the spacing acute is no mark
}
