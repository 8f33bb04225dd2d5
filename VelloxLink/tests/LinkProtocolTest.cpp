/*
 * Pins down the small rules that the link protocol rests on: when a dial attempt has run out,
 * which connection choice permits peer-to-peer, how bytes are read, how wire errors read and
 * compare, and how device names are cleaned. The byte reader reports trouble by throwing a wire
 * error and keeps its offset when it does. For names, one function repairs text and another merely
 * judges it, and both hold to the same limit of 64 bytes.
 */
#include "VelloxLink/LinkProtocol.h"
#include "VelloxLink/ByteReader.h"
#include "VelloxLink/LinkText.h"
#include "VelloxLink/LinkWireError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vellox::link;

TEST(LinkProtocol, DialTimeout) {
    constexpr uint64_t second = 1'000'000'000;
    // The limit itself already counts as expired, and one nanosecond less does not.
    EXPECT_TRUE(DialTimeout::expired(5 * second));
    EXPECT_FALSE(DialTimeout::expired(5 * second - 1));
    // The optional second argument can shorten the five seconds but not extend them, so a limit of
    // 10 s still ends at 5 s.
    EXPECT_FALSE(DialTimeout::expired(5 * second - 1, 10 * second));
    EXPECT_TRUE(DialTimeout::expired(5 * second, 10 * second));  // never longer than 5 s
    EXPECT_FALSE(DialTimeout::expired(1'999'000'000, 2 * second));
    EXPECT_TRUE(DialTimeout::expired(2 * second, 2 * second));
}

TEST(LinkProtocol, ConnectWithPolicy) {
    using ConnectWithPolicy::Choice;
    EXPECT_TRUE(ConnectWithPolicy::isDirect(Choice::direct));
    EXPECT_FALSE(ConnectWithPolicy::isDirect(Choice::auto_));
    EXPECT_FALSE(ConnectWithPolicy::isDirect(Choice::wifi));
    EXPECT_EQ(ConnectWithPolicy::peerToPeerRule(Choice::direct, false), true);
    EXPECT_EQ(ConnectWithPolicy::peerToPeerRule(Choice::direct, true), true);
    // An empty result means that this choice sets no rule of its own, which differs from the plain
    // refusal that the Wi-Fi choice gives below.
    EXPECT_EQ(ConnectWithPolicy::peerToPeerRule(Choice::auto_, true), std::nullopt);
    EXPECT_EQ(ConnectWithPolicy::peerToPeerRule(Choice::wifi, false), false);
}

TEST(ByteReader, ReadsLittleEndianAndStopsAtTheEnd) {
    // The reads below use up the 16 bytes exactly: 1 + 2 + 4 + 1 + 8. Each number has different
    // bytes, so reading in the wrong order would show.
    const std::vector<uint8_t> bytes = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA,
                                        1,    2,    3,    4,    5,    6,    7,    8};
    ByteReader reader(bytes);
    EXPECT_EQ(reader.readByte(), 0x01);
    EXPECT_EQ(reader.readUInt16LE(), 0x1234);
    EXPECT_EQ(reader.readUInt32LE(), 0x12345678u);
    EXPECT_EQ(reader.read(1), std::vector<uint8_t>{0xAA});
    EXPECT_EQ(reader.readUInt64LE(), 0x0807060504030201ull);
    EXPECT_EQ(reader.remaining(), 0u);
    // Reading nothing is allowed even at the end, while reading one more byte throws.
    EXPECT_EQ(reader.read(0), std::vector<uint8_t>{});
    EXPECT_THROW(reader.readByte(), LinkWireError);
    // The failed read before this must not have moved the offset, or finishing would no longer
    // find the data fully used.
    EXPECT_NO_THROW(reader.finish());
}

TEST(ByteReader, FailedReadLeavesTheOffset) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4};
    ByteReader reader(bytes);
    reader.readByte();
    try {
        // Three bytes are left and four are needed. Taking some of them before failing would move
        // the offset, which must still be 1 afterwards.
        reader.readUInt32LE();
        // Reached when nothing was thrown. Without it the test would pass silently in that case.
        FAIL();
    } catch (const LinkWireError& error) {
        EXPECT_EQ(error, LinkWireError::truncated());
    }
    EXPECT_EQ(reader.offset(), 1u);
    // A negative count has to be refused before it is turned into an unsigned size, where it would
    // become huge.
    EXPECT_THROW(reader.read(-1), LinkWireError);
    EXPECT_THROW(reader.read(4), LinkWireError);
    EXPECT_EQ(reader.offset(), 1u);
    try {
        reader.finish();
        FAIL();
    } catch (const LinkWireError& error) {
        EXPECT_EQ(error, LinkWireError::trailingBytes(3));
    }
}

TEST(LinkWireError, TextFormAndEquality) {
    EXPECT_STREQ(LinkWireError::payloadTooLarge(300, 256).what(),
                 "payloadTooLarge(size: 300, limit: 256)");
    EXPECT_EQ(LinkWireError::wrongLength(4, 5).text(), "wrongLength(expected: 4, actual: 5)");
    EXPECT_EQ(LinkWireError::unknownType(9).text(), "unknownType(9)");
    EXPECT_EQ(LinkWireError::unsupportedVersion(3).text(), "unsupportedVersion(3)");
    EXPECT_EQ(LinkWireError::trailingBytes(3).text(), "trailingBytes(3)");
    EXPECT_EQ(LinkWireError::invalidField("label").text(), "invalidField(\"label\")");
    EXPECT_EQ(LinkWireError::truncated().text(), "truncated");
    EXPECT_EQ(LinkWireError::badMagic().text(), "badMagic");
    EXPECT_EQ(LinkWireError::reservedBitsSet().text(), "reservedBitsSet");

    // Equality covers the kind of error, its values and their order, so errors that share a number
    // but differ in kind stay apart.
    EXPECT_NE(LinkWireError::wrongLength(4, 5), LinkWireError::wrongLength(5, 4));
    EXPECT_NE(LinkWireError::unknownType(1), LinkWireError::unsupportedVersion(1));
    EXPECT_NE(LinkWireError::invalidField("a"), LinkWireError::invalidField("b"));
    EXPECT_EQ(LinkWireError::invalidField("a"), LinkWireError::invalidField("a"));
}

TEST(LinkText, Sanitize) {
    // This letter takes two bytes, which lets the cases hit the limit in the middle of a
    // character: 63 letters and this one would make 65 bytes, so it goes as a whole.
    const std::string eAcute = "\xC3\xA9";
    const std::string zwj = "\xE2\x80\x8D";
    const std::string woman = "\xF0\x9F\x91\xA9", girl = "\xF0\x9F\x91\xA7";
    // The string constructor can repeat just a single char, and these characters take several
    // bytes.
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    struct Case {
        std::string input;
        std::string expected;
    };
    // Some literals are split after an escape because a following letter such as a or b would be
    // read as another hex digit.
    const Case cases[] = {
        {std::string(70, 'a'), std::string(64, 'a')},
        {repeat(eAcute, 40), repeat(eAcute, 32)},
        {std::string(63, 'a') + eAcute, std::string(63, 'a')},
        // Stops at the first cluster that overflows; a later short one is not tried.
        {std::string(63, 'a') + eAcute + "b", std::string(63, 'a')},
        {"Anna's\niPad\t", "Anna'siPad"},
        // A joiner clings to the character before it, so that whole cluster goes.
        {"a" + zwj + "b", "b"},
        {zwj + "b", "b"},
        // A family joined by ZWJ is one character holding a format scalar: dropped whole.
        {"x" + woman + zwj + girl + "y", "xy"},
        {"\x01\x02\x7F", ""},
        {"  spaced  ", "  spaced  "},
        {"line\xE2\x80\xA8"
         "break\xE2\x80\xA9",
         "linebreak"},  // Zl, Zp
        {"priv\xEE\x80\x80"
         "ate",
         "private"},  // Co
        {"un\xCD\xB8"
         "assigned",
         "unassigned"},  // Cn (U+0378)
        {"e\xCC\x81"
         "t\xC3\xA9",
         "e\xCC\x81"
         "t\xC3\xA9"},  // marks stay with their base
        {"bad\xFF"
         "byte",
         "bad\xEF\xBF\xBD"
         "byte"},  // read as U+FFFD
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinkText::sanitize(c.input), c.expected) << c.input;
        EXPECT_LE(LinkText::sanitize(c.input).size(), LinkText::maxBytes);
    }
    // A caller may set a smaller limit than the default.
    EXPECT_EQ(LinkText::sanitize("abcdef", 3), "abc");
}

TEST(LinkText, IsClean) {
    EXPECT_TRUE(LinkText::isClean("Anna's iPad"));
    EXPECT_TRUE(LinkText::isClean(""));
    EXPECT_TRUE(LinkText::isClean(std::string(64, 'x')));
    // Unlike the repairing function, this one gives no shortened text: 65 bytes simply fail.
    EXPECT_FALSE(LinkText::isClean(std::string(65, 'x')));
    EXPECT_FALSE(LinkText::isClean("tab\there"));
    // Invalid UTF-8 fails here, be it a byte that cannot occur or a sequence cut off after its
    // first byte, whereas the repairing function puts U+FFFD in place of a bad byte.
    EXPECT_FALSE(LinkText::isClean("bad\xFF"));
    EXPECT_FALSE(LinkText::isClean("\xC3"));
}
