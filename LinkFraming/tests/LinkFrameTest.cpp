/*
 * Covers how payloads are framed on a byte stream, and the greeting and keepalive sent as payloads
 * of their own format. A frame is a two-byte length, high byte first, followed by 1 to 288 payload
 * bytes. The decoder keeps unfinished input between pushes and returns the payloads completed by
 * each push; a bad length ends its work for good, since the start of the next frame can no longer
 * be found. The messages themselves store numbers low byte first, unlike the frame length.
 */
#include "LinkFraming/LinkFrame.h"
#include "LinkFraming/LinkHello.h"

#include <gtest/gtest.h>

using namespace vellox::framing;
using Bytes = std::vector<uint8_t>;

namespace {

// One push may complete no frame, one or several, so the results are appended to what earlier
// pushes gave.
void push(LinkFrameDecoder& decoder, const Bytes& bytes, std::vector<Bytes>& into) {
    auto payloads = decoder.push(bytes);
    into.insert(into.end(), payloads.begin(), payloads.end());
}

}  // namespace

TEST(LinkFrame, WrapsOnlyPayloadsOfOneTo288Bytes) {
    Bytes largest(288, 0xAB);
    auto frame = LinkFrame::wrap(largest);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 290u);
    // 288 is 0x0120, so the prefix is 0x01, 0x20 and the frame has 290 bytes.
    EXPECT_EQ((*frame)[0], 0x01);
    EXPECT_EQ((*frame)[1], 0x20);
    EXPECT_EQ(*LinkFrame::wrap(Bytes{7}), (Bytes{0, 1, 7}));
    // Parentheses make 289 zero bytes here, whereas the braces above make a list holding the
    // single byte 7.
    EXPECT_FALSE(LinkFrame::wrap(Bytes(289, 0)));
    EXPECT_FALSE(LinkFrame::wrap(Bytes{}));
}

TEST(LinkFrameDecoder, AssemblesAFrameArrivingOneByteAtATime) {
    LinkFrameDecoder decoder;
    std::vector<Bytes> got;
    for (uint8_t byte : Bytes{0x00, 0x03, 'A', 'B'}) {
        push(decoder, Bytes{byte}, got);
        EXPECT_TRUE(got.empty());
    }
    push(decoder, Bytes{'C'}, got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Bytes{'A', 'B', 'C'}));
    EXPECT_EQ(decoder.buffered(), 0u);
    EXPECT_EQ(decoder.declared(), 0);
}

TEST(LinkFrameDecoder, KeepsAnUnfinishedFrameForTheNextPush) {
    LinkFrameDecoder decoder;
    // Two whole frames, then a length of 3 with just one of its bytes. The decoder has read that
    // length already and keeps "d" until the other two arrive.
    auto first = decoder.push(Bytes{0, 1, 'a', 0, 2, 'b', 'c', 0, 3, 'd'});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], Bytes{'a'});
    EXPECT_EQ(first[1], (Bytes{'b', 'c'}));
    EXPECT_EQ(decoder.declared(), 3);
    auto second = decoder.push(Bytes{'e', 'f'});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], (Bytes{'d', 'e', 'f'}));
}

TEST(LinkFrameDecoder, BadLengthsBreakTheStreamForGood) {
    struct Case {
        const char* name;
        Bytes prefix;
        LinkFrameDecoder::Failure failure;
    };
    // 0x0121 is 289, one past the limit. The failure carries the declared length, so it can be
    // reported without waiting for the payload.
    const Case cases[] = {
        {"289", {0x01, 0x21}, LinkFrameDecoder::Oversize{289}},
        {"65535", {0xFF, 0xFF}, LinkFrameDecoder::Oversize{65535}},
        {"zero", {0x00, 0x00}, LinkFrameDecoder::ZeroLength{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkFrameDecoder decoder;
        // A frame completed before the bad prefix in the same push is still delivered, and the
        // bytes after it are dropped.
        Bytes bytes{0, 1, 'x'};
        bytes.insert(bytes.end(), c.prefix.begin(), c.prefix.end());
        bytes.insert(bytes.end(), {0, 1, 'y'});
        auto payloads = decoder.push(bytes);
        ASSERT_EQ(payloads.size(), 1u);
        EXPECT_EQ(payloads[0], Bytes{'x'});
        ASSERT_TRUE(decoder.failure());
        EXPECT_EQ(*decoder.failure(), c.failure);
        // Even a well-formed frame is ignored after a failure, and its bytes are not stored.
        EXPECT_TRUE(decoder.push(Bytes{0, 1, 'z'}).empty());
        EXPECT_EQ(decoder.buffered(), 0u);
    }
    EXPECT_EQ(textForm(LinkFrameDecoder::Failure{LinkFrameDecoder::Oversize{289}}),
              "oversize(289)");
    EXPECT_EQ(textForm(LinkFrameDecoder::Failure{LinkFrameDecoder::ZeroLength{}}), "zeroLength");
}

TEST(LinkHello, EncodesTheMagicLetterFirst) {
    LinkHello hello{LinkHello::Role::mac, 2};
    // After the magic come the version in two bytes, the role, and a reserved byte that must be 0.
    EXPECT_EQ(hello.encode(), (Bytes{'H', 'X', 'L', 'V', 2, 0, 2, 0}));
    EXPECT_EQ(LinkHello::decode(hello.encode()), hello);
    LinkHello old{LinkHello::Role::iPad, 0x0102};
    EXPECT_EQ(LinkHello::decode(old.encode()), old);  // the version is the session's business
    EXPECT_EQ(LinkHello::magic, 0x564C5848u);
}

TEST(LinkHello, RefusesMalformedGreetings) {
    const Bytes good{'H', 'X', 'L', 'V', 2, 0, 1, 0};
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Nine bytes are too many even with a zero at the end: the length must be exactly 8.
    Bytes nine = good;
    nine.push_back(0);
    const Case cases[] = {
        {"role 3", {'H', 'X', 'L', 'V', 2, 0, 3, 0}},
        {"role 0", {'H', 'X', 'L', 'V', 2, 0, 0, 0}},
        {"reserved byte set", {'H', 'X', 'L', 'V', 2, 0, 1, 1}},
        {"nine bytes", nine},
        {"seven bytes", Bytes(good.begin(), good.end() - 1)},
        {"magic in reading order", {'V', 'L', 'X', 'H', 2, 0, 1, 0}},
    };
    ASSERT_TRUE(LinkHello::decode(good));
    for (const auto& c : cases)
        EXPECT_FALSE(LinkHello::decode(c.bytes)) << c.name;
    // matches() looks at the magic alone, so four bytes are enough for it although decode() needs
    // the whole greeting.
    EXPECT_FALSE(LinkHello::matches(Bytes{'H', 'X', 'L'}));
    EXPECT_TRUE(LinkHello::matches(Bytes{'H', 'X', 'L', 'V'}));
}

TEST(LinkKeepalive, IsTheBareMagic) {
    auto bytes = LinkKeepalive::bytes();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), (Bytes{'K', 'X', 'L', 'V'}));
    // Equal addresses show that bytes() gives a view of lasting storage; an owning copy would have
    // its own address.
    EXPECT_EQ(LinkKeepalive::bytes().data(), bytes.data());  // built once
    EXPECT_EQ(LinkPort::port, 47281);
}
