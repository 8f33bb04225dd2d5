/*
 * Checks that a UUID of 16 bytes turns into canonical text and back, that random ones carry the
 * version and variant bits, and that malformed text is refused.
 */
#include "Platform/Uuid.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

using namespace vellox::platform;

TEST(Uuid, CanonicalText) {
    Uuid uuid{{0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E,
               0x6E, 0x5F}};
    EXPECT_EQ(uuid.string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(Uuid{}.string(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, RandomIsVersionFourAndFresh) {
    std::set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        Uuid uuid = Uuid::random();
        // Version 4 sits in the high half of byte 6, and the variant is the top two bits of byte
        // 8, binary 10: 0x49 >> 4 is 4 and 0x93 >> 6 is 2.
        EXPECT_EQ(uuid.bytes[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes[8] >> 6, 2);
        EXPECT_NE(uuid, Uuid{});
        // insert reports false for a value already in the set, so a repeat fails here.
        EXPECT_TRUE(seen.insert(uuid).second);
    }
}

TEST(Uuid, ParsesTheCanonicalTextInEitherCase) {
    const Uuid uuid = Uuid::random();
    EXPECT_EQ(Uuid::parse(uuid.string()), uuid);
    std::string lower = uuid.string();
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Uuid::parse(lower), uuid);
    for (const char* bad :
         {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
          "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8-C36C-495A-93FC+0C247A3E6E5F",
          "{E621E1F8-C36C-495A-93FC-0C247A3E6E}"}) {
        // Covers empty text, missing dashes, a digit too few, a non-hex digit, a wrong separator
        // and braces at the right total length.
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
}
