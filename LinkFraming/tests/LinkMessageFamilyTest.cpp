/*
 * Tests the building blocks that the link messages have in common: the magic, the bundle id and
 * text rules, the PNG size reader and the revision hash. They are plain functions over bytes or
 * strings, so the tests need no set-up and compare results with fixed values. These rules decide
 * what goes on the wire, so changing one alters what both ends accept.
 */
#include "LinkFraming/BundleIDFormat.h"
#include "LinkFraming/LinkMagic.h"
#include "LinkFraming/LinkText.h"
#include "LinkFraming/PNGHeader.h"
#include "LinkFraming/Revision.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellox::framing;
using Bytes = std::vector<uint8_t>;

TEST(LinkMagic, LetterComesFirstOnTheWire) {
    // The low byte 0x46 is "F", and numbers are written low byte first, so the letter that tells
    // the messages apart leads and "XLV" follows.
    EXPECT_EQ(LinkMagics::frontApp, 0x564C5846u);
    Bytes out;
    appendLinkMagic(out, LinkMagics::frontApp);
    EXPECT_EQ(out, (Bytes{'F', 'X', 'L', 'V'}));
    EXPECT_TRUE(hasLinkMagic(Bytes{'F', 'X', 'L', 'V'}, LinkMagics::frontApp));
    EXPECT_FALSE(hasLinkMagic(Bytes{'V', 'L', 'X', 'F'}, LinkMagics::frontApp));
    EXPECT_FALSE(hasLinkMagic(Bytes{'F', 'X', 'L'}, LinkMagics::frontApp));
    // Bytes after the magic are not looked at here; checking them is left to the message's own
    // decoder.
    EXPECT_TRUE(hasLinkMagic(Bytes{'F', 'X', 'L', 'V', 9, 9}, LinkMagics::frontApp));
}

TEST(BundleIDFormat, Cases) {
    struct Case {
        std::string id;
        bool valid;
    };
    // A valid id has at least two non-empty parts joined by dots, made of ASCII letters, digits
    // and hyphens, and at most 128 bytes in all.
    const Case cases[] = {
        {"com.example.App", true},
        {"1.2", true},
        {"-a.9", true},  // a leading digit or hyphen is allowed
        {"example", false},
        {"com..app", false},
        {".com.app", false},
        {"com.app.", false},
        {".", false},
        {"", false},
        {"com.app_x", false},
        {"com.ex\xC3\xA4mple.app", false},
        {"com.app x", false},
        {"a." + std::string(126, 'b'), true},   // 128 bytes
        {"a." + std::string(127, 'b'), false},  // 129 bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(BundleIDFormat::isValid(c.id), c.valid) << c.id;
}

TEST(LinkText, ClipKeepsWholeCharacters) {
    const std::string euro = "\xE2\x82\xAC";                      // three bytes
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // eight bytes, one character
    struct Case {
        std::string text;
        std::size_t max;
        std::string clipped;
    };
    // The limit counts bytes, but cuts fall between characters as a reader sees them. With 60
    // letters before it, half of the flag would end exactly at 64, yet the whole flag goes. In the
    // same way "e" alone would fit in 1 byte but is dropped with its accent. That literal is split
    // so that the escape does not take in the "f".
    const Case cases[] = {
        {std::string(62, 'a') + euro, 64, std::string(62, 'a')},
        {std::string(61, 'a') + euro + "b", 64, std::string(61, 'a') + euro},
        {std::string(60, 'a') + flag, 64, std::string(60, 'a')},
        {std::string(56, 'a') + flag + "z", 64, std::string(56, 'a') + flag},
        {"e\xCC\x81"
         "f",
         1, ""},  // e + combining acute is one character
        {"short", 64, "short"},
        {"abc", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinkText::clip(c.text, c.max), c.clipped) << c.text;
}

TEST(LinkText, Validity) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // A text needs at least one character that is not a space, and one forbidden character spoils
    // it all. The joined emoji fails because of the invisible joiner U+200D between its two
    // pictures, while a single emoji passes.
    const Case cases[] = {
        {"empty", "", false},
        {"single space", " ", false},
        {"spaces alone", "\xC2\xA0 \xE3\x80\x80", false},
        {"A space B", "A B", true},
        {"accented", "Ren\xC3\xA9's iPad", true},
        {"tab", "A\tB", false},
        {"line feed", "A\nB", false},
        {"zero-width space", "A\xE2\x80\x8B", false},
        {"private use", "A\xEE\x80\x80", false},
        {"joined emoji", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", false},
        {"line separator", "A\xE2\x80\xA8", false},
        {"unassigned", "A\xCD\xB8", false},
        {"C1 control", "A\xC2\x85", false},
        {"ill-formed", "A\xC3", false},
        {"plain emoji", "\xF0\x9F\x98\x80", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinkText::isValid(c.text), c.valid) << c.name;
}

TEST(PNGHeader, ReadsTheSizeFromIHDR) {
    // An 8-byte signature, the chunk length 13, the type IHDR, 13 data bytes and a 4-byte checksum
    // make 33 bytes. Width and height are stored high byte first: 0, 0, 1, 0 is 256.
    Bytes png{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I',  'H',  'D',  'R', 0,
              0,    1,    0,    0,    0,    0,    64,   8,    6, 0, 0, 0,  0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_EQ(png.size(), 33u);
    EXPECT_EQ(PNGHeader::read(png), (PNGHeader{256, 64}));

    auto broken = [&](std::size_t at, uint8_t value) {
        Bytes b = png;
        b[at] = value;
        return PNGHeader::read(b);
    };
    // All 33 bytes are required, although the width and height end at byte 24.
    EXPECT_FALSE(PNGHeader::read(std::span(png).first(32)));
    EXPECT_FALSE(broken(0, 0x88));  // signature
    EXPECT_FALSE(broken(11, 14));   // first chunk length
    EXPECT_FALSE(broken(12, 'i'));  // first chunk is not IHDR
}

TEST(Revision, Fnv1aWithZeroMeaningNone) {
    const std::string abc = "abc";
    Bytes bytes(abc.begin(), abc.end());
    EXPECT_EQ(revision(bytes), 0x1A47E90Bu);
    EXPECT_EQ(revision(Bytes{}), 0x811C9DC5u);
    EXPECT_EQ(fnv1a(Bytes{}), 0x811C9DC5u);
    // Adding data in pieces gives the same hash as adding it at once, which lets a list be hashed
    // field by field without a buffer.
    Fnv1a pieces;
    pieces.add(std::string_view("ab"));
    pieces.add(uint8_t('c'));
    EXPECT_EQ(pieces.value(), 0x1A47E90Bu);
    // These five bytes hash to 0 (the first four leave 226, and 226 ^ 226 is 0): revision 1.
    const Bytes zero{0x3D, 0x48, 0xF2, 0x00, 226};
    EXPECT_EQ(fnv1a(zero), 0u);
    // 0 is kept free to mean no revision, so a hash of 0 is moved to 1; fnv1a() itself returns the
    // raw value.
    EXPECT_EQ(revision(zero), 1u);
}
