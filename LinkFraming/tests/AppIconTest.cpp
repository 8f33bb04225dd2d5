/*
 * Checks how one app's icon travels: an id and a PNG become a body, the body is cut into chunks,
 * and a reassembler joins the chunks and reads the body back. Bodies of chosen lengths put the
 * chunk borders exactly where a test needs them. Single bytes are then changed to show which layer
 * refuses what, since a chunk can be valid alone while its run is not. The reassembler tests reuse
 * one object over several runs, so what a refused or finished run leaves behind affects the next
 * push.
 */
#include "LinkFraming/AppIcon.h"
#include "LinkFraming/AppIconChunk.h"
#include "LinkFraming/AppIconReassembler.h"
#include "LinkFraming/Revision.h"
#include "LinkFraming/tests/PngFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellox::framing;
using vellox::framing::testing::fakePNG;

namespace {

using Bytes = std::vector<uint8_t>;

// This is the longest id a body accepts; one more letter makes it invalid.
const std::string longestID = std::string(64, 'a') + "." + std::string(63, 'b');  // 128 bytes

// A valid body of exactly `length` bytes, 165...12420.
Bytes bodyOfLength(std::size_t length) {
    // Around the PNG a body has a version byte, an id length byte, the 128-byte id and two PNG
    // length bytes, 132 in all. The PNG therefore ranges from 33 bytes (165 - 132) to 12288 (12420
    // - 132). For a length outside that range the body is refused and value() throws.
    auto body = AppIcon::body(longestID, fakePNG(16, 16, length - 4 - longestID.size()));
    return body.value();
}

Bytes chunkMessage(uint32_t revision, uint32_t totalLength, uint16_t index, uint16_t count,
                   std::size_t dataBytes) {
    return AppIconChunk{revision, totalLength, index, count, Bytes(dataBytes, 0xAB)}.encode();
}

}  // namespace

TEST(AppIcon, BodyRoundTripsAtTheLimits) {
    const Bytes png = fakePNG(256, 256, AppIcon::maxPNGBytes);
    auto body = AppIcon::body(longestID, png);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), AppIcon::maxBodyBytes);
    EXPECT_EQ((*body)[0], 1);
    // The id starts at offset 2, so after its 128 bytes the PNG length sits at offsets 130 and
    // 131.
    EXPECT_EQ((*body)[1], 128);
    EXPECT_EQ((*body)[130], 0x00);  // 12288 = 0x3000, little-endian
    EXPECT_EQ((*body)[131], 0x30);
    EXPECT_EQ(AppIcon::fromBody(*body), (AppIcon{longestID, png}));

    // A PNG of 33 bytes is the shortest accepted, and 32 is refused in the next test. With a
    // three-byte id the body is 4 + 3 + 33 = 40 bytes.
    auto smallest = AppIcon::body("a.b", fakePNG(1, 1, 33));
    ASSERT_TRUE(smallest);
    EXPECT_EQ(AppIcon::fromBody(*smallest), (AppIcon{"a.b", fakePNG(1, 1, 33)}));
}

TEST(AppIcon, BodyRefusesBadInput) {
    struct Case {
        const char* what;
        std::string id;
        Bytes png;
    };
    const Case cases[] = {
        {"png one byte over", "com.example", fakePNG(16, 16, AppIcon::maxPNGBytes + 1)},
        {"257 wide", "com.example", fakePNG(257, 16)},
        {"257 high", "com.example", fakePNG(16, 257)},
        {"0 high", "com.example", fakePNG(16, 0)},
        {"0 wide", "com.example", fakePNG(0, 16)},
        {"no png", "com.example", {}},
        {"short png", "com.example", fakePNG(16, 16, 32)},
        {"bad id", "example", fakePNG(16, 16)},
        {"long id", longestID + "c", fakePNG(16, 16)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(AppIcon::body(c.id, c.png)) << c.what;
        // Building the messages starts from the same rules, so a refused icon must yield no
        // messages at all, not a partial run.
        EXPECT_TRUE(AppIconChunk::messages(c.id, c.png).empty()) << c.what;
    }
}

TEST(AppIcon, FromBodyRefusals) {
    // The layout fixes the offsets edited below: version at 0, id length 11 at 1, the id at
    // 2...12, the PNG length at 13 and 14, and the PNG from 15 on.
    const Bytes good = *AppIcon::body("com.example", fakePNG(16, 16, 40));
    ASSERT_TRUE(AppIcon::fromBody(good));
    // Each edit works on a fresh copy, so changes don't add up and a refusal comes from that one
    // edit.
    auto edited = [&](auto change) {
        Bytes b = good;
        change(b);
        return AppIcon::fromBody(b);
    };
    EXPECT_FALSE(edited([](Bytes& b) { b[0] = 2; }));        // version
    EXPECT_FALSE(edited([](Bytes& b) { b[1] = 0; }));        // bundle-id length 0
    EXPECT_FALSE(edited([](Bytes& b) { b.push_back(0); }));  // a spare byte after the PNG
    EXPECT_FALSE(edited([](Bytes& b) { b.pop_back(); }));    // PNG shorter than announced
    EXPECT_FALSE(edited([](Bytes& b) { b[5] = '_'; }));      // invalid bundle id
    EXPECT_FALSE(edited([](Bytes& b) { b[5] = 0xC3; }));     // ill-formed UTF-8
    // The whole body is 55 bytes, so an id of 200 would run past its end. The length must be
    // checked before the id is read.
    EXPECT_FALSE(edited([](Bytes& b) { b[1] = 200; }));      // longer than the body
    EXPECT_FALSE(edited([](Bytes& b) {
        b[13] = 0;
        b[14] = 0;
    }));                                                     // PNG length 0
    // A PNG stores its width as four bytes, high byte first, at offset 16. Setting the first of
    // them shows that all four are read; a reader of just the low byte would still see 16.
    EXPECT_FALSE(edited([](Bytes& b) { b[15 + 16] = 1; }));  // width 16 + 2^24
    EXPECT_FALSE(AppIcon::fromBody(Bytes{1, 1, 'a'}));
}

TEST(AppIconChunk, SplitSizes) {
    struct Case {
        std::size_t bodyBytes;
        std::size_t chunks;
        std::size_t lastData;
    };
    // 240 and 241 lie on either side of the first border, and 480 shows that an exact multiple
    // adds no empty chunk. The largest body fills 51 chunks with 12240 bytes and leaves 180 for
    // the last.
    const Case cases[] = {{240, 1, 240}, {241, 2, 1}, {480, 2, 240}, {12420, 52, 180}};
    for (const auto& c : cases) {
        const Bytes body = bodyOfLength(c.bodyBytes);
        auto messages = AppIconChunk::split(body);
        ASSERT_EQ(messages.size(), c.chunks) << c.bodyBytes;
        EXPECT_EQ(messages.back().size(), AppIconChunk::headerBytes + c.lastData);
        Bytes joined;
        for (std::size_t j = 0; j < messages.size(); ++j) {
            auto chunk = AppIconChunk::decode(messages[j]);
            ASSERT_TRUE(chunk);
            // Each chunk repeats the revision and length of the whole body, so any one of them can
            // open a run at the receiver.
            EXPECT_EQ(chunk->revision, revision(body));
            EXPECT_EQ(chunk->totalLength, c.bodyBytes);
            EXPECT_EQ(chunk->index, j);
            EXPECT_EQ(chunk->count, c.chunks);
            EXPECT_LE(messages[j].size(), AppIconChunk::maxMessageBytes);
            joined.insert(joined.end(), chunk->data.begin(), chunk->data.end());
        }
        EXPECT_EQ(joined, body);
    }
    // The size limits of split are 4 and 12420 bytes, and outside them it returns nothing.
    EXPECT_TRUE(AppIconChunk::split(Bytes(3, 1)).empty());
    EXPECT_TRUE(AppIconChunk::split(Bytes(12421, 1)).empty());
    EXPECT_EQ(AppIconChunk::split(Bytes(4, 1)).size(), 1u);  // split does not read the body
}

TEST(AppIconChunk, WireLayoutAndRefusals) {
    // Numbers are little-endian: the revision appears as 4, 3, 2, 1, and 300 = 256 + 44 as 44, 1,
    // 0, 0. Index and count take two bytes each.
    const Bytes message = chunkMessage(0x01020304, 300, 1, 2, 60);
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 16),
              (Bytes{'N', 'X', 'L', 'V', 4, 3, 2, 1, 44, 1, 0, 0, 1, 0, 2, 0}));
    EXPECT_TRUE(AppIconChunk::matches(message));
    EXPECT_EQ(AppIconChunk::decode(message),
              (AppIconChunk{0x01020304, 300, 1, 2, Bytes(60, 0xAB)}));

    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes wrongMagic = message;
    wrongMagic[0] = 'A';
    // Each case leaves the other fields within their limits. The 257-byte message, for instance,
    // has 16 bytes of header and 241 of data, one above what an icon chunk may carry.
    const Case cases[] = {
        {"revision 0", chunkMessage(0, 300, 0, 2, 60)},
        {"count 53", chunkMessage(7, 300, 0, 53, 60)},
        {"count 0", chunkMessage(7, 300, 0, 0, 60)},
        {"index equal to count", chunkMessage(7, 300, 2, 2, 60)},
        {"header alone", Bytes(message.begin(), message.begin() + 16)},
        {"257 bytes", chunkMessage(7, 12420, 0, 52, 241)},
        {"total 3", chunkMessage(7, 3, 0, 1, 3)},
        {"total 12421", chunkMessage(7, 12421, 0, 52, 240)},
        {"data longer than total", chunkMessage(7, 4, 0, 1, 5)},
        {"wrong magic", wrongMagic},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(AppIconChunk::decode(c.bytes)) << c.what;
    EXPECT_TRUE(AppIconChunk::decode(chunkMessage(7, 12420, 0, 52, 240)));  // exactly 256 bytes
}

TEST(AppIconReassembler, CompletesInAnyOrderAndIgnoresRepeats) {
    // The body is 4 + 15 + 300 = 319 bytes, so it needs two chunks of 240 and 79.
    const Bytes png = fakePNG(64, 64, 300);
    auto messages = AppIconChunk::messages("com.example.app", png);
    ASSERT_EQ(messages.size(), 2u);

    AppIconReassembler reassembler;
    using R = AppIconReassembler;
    EXPECT_EQ(reassembler.push(messages[1]), R::Outcome(R::Incomplete{1, 2}));
    // The repeat leaves the count at 1. If it counted, the run would seem finished without its
    // first chunk.
    EXPECT_EQ(reassembler.push(messages[1]), R::Outcome(R::Incomplete{1, 2}));
    EXPECT_EQ(reassembler.push(messages[0]),
              R::Outcome(R::Complete{AppIcon{"com.example.app", png}}));
    EXPECT_TRUE(reassembler.parts().empty());
    EXPECT_EQ(reassembler.revision(), 0u);

    // The largest icon, in order.
    const Bytes largest = fakePNG(256, 256, AppIcon::maxPNGBytes);
    auto all = AppIconChunk::messages(longestID, largest);
    ASSERT_EQ(all.size(), 52u);
    // The last chunk is held back so that each push in the loop is incomplete. Starting on the
    // same reassembler also shows that the finished run left nothing behind.
    for (std::size_t j = 0; j + 1 < all.size(); ++j) {
        EXPECT_EQ(reassembler.push(all[j]),
                  R::Outcome(R::Incomplete{static_cast<int64_t>(j + 1), 52}));
    }
    EXPECT_EQ(reassembler.push(all.back()), R::Outcome(R::Complete{AppIcon{longestID, largest}}));
}

TEST(AppIconReassembler, RefusesBadRunsWhole) {
    using R = AppIconReassembler;
    const Bytes body = bodyOfLength(400);
    auto messages = AppIconChunk::split(body);
    ASSERT_EQ(messages.size(), 2u);

    // An unreadable chunk changes nothing.
    AppIconReassembler reassembler;
    EXPECT_EQ(reassembler.push(messages[0]), R::Outcome(R::Incomplete{1, 2}));
    EXPECT_EQ(reassembler.push(Bytes{'N', 'X', 'L', 'V'}), R::Outcome(R::Rejected{}));
    EXPECT_EQ(reassembler.parts().size(), 1u);
    // The run still completes, which proves that the first chunk was kept through the rejected
    // push.
    EXPECT_EQ(reassembler.push(messages[1]).index(), 1u);  // complete

    // Announced revision differs from the joined bytes: rejected, and nothing is kept.
    const uint32_t wrong = revision(body) ^ 1;
    EXPECT_EQ(reassembler.push(chunkMessage(wrong, 400, 0, 2, 240)),
              R::Outcome(R::Incomplete{1, 2}));
    // The tail is 160 bytes, so 240 + 160 meets the announced 400. The length can't be the reason
    // for the refusal, which leaves the revision.
    Bytes tail(body.begin() + 240, body.end());
    EXPECT_EQ(reassembler.push(AppIconChunk{wrong, 400, 1, 2, tail}.encode()),
              R::Outcome(R::Rejected{}));
    EXPECT_TRUE(reassembler.parts().empty());
    EXPECT_EQ(reassembler.bytes(), 0);

    // A run carrying more data than it announced is refused at the chunk that overflows.
    EXPECT_EQ(reassembler.push(chunkMessage(9, 300, 0, 2, 240)), R::Outcome(R::Incomplete{1, 2}));
    // 240 + 61 = 301 is one byte above the announced 300, although either chunk alone is within
    // it.
    EXPECT_EQ(reassembler.push(chunkMessage(9, 300, 1, 2, 61)), R::Outcome(R::Rejected{}));
    EXPECT_TRUE(reassembler.parts().empty());

    // Joined bytes shorter than announced.
    EXPECT_EQ(reassembler.push(chunkMessage(9, 300, 0, 2, 100)), R::Outcome(R::Incomplete{1, 2}));
    // Both indexes are present, so the run counts as collected, but 200 bytes are not the
    // announced 300. Having every chunk is not enough.
    EXPECT_EQ(reassembler.push(chunkMessage(9, 300, 1, 2, 100)), R::Outcome(R::Rejected{}));

    // Right length and revision, but not an icon body.
    Bytes notABody(300, 0x55);
    auto run = AppIconChunk::split(notABody);
    ASSERT_EQ(run.size(), 2u);
    reassembler.push(run[0]);
    EXPECT_EQ(reassembler.push(run[1]), R::Outcome(R::Rejected{}));
    EXPECT_TRUE(reassembler.parts().empty());
}

TEST(AppIconReassembler, ChunkOfAnotherIconStartsOver) {
    using R = AppIconReassembler;
    // Both ids have 15 bytes and both PNGs 300, so total length and chunk count are equal. The
    // revision is all that tells the two runs apart.
    auto first = AppIconChunk::messages("com.example.one", fakePNG(8, 8, 300));
    auto second = AppIconChunk::messages("com.example.two", fakePNG(9, 9, 300));
    AppIconReassembler reassembler;
    EXPECT_EQ(reassembler.push(first[0]), R::Outcome(R::Incomplete{1, 2}));
    EXPECT_EQ(reassembler.push(second[1]), R::Outcome(R::Incomplete{1, 2}));
    // The first icon's chunk 1 would now join the second's run only if the revisions matched.
    EXPECT_EQ(reassembler.push(first[1]), R::Outcome(R::Incomplete{1, 2}));
    // The first chunk has to be sent again because the other icon's chunk displaced it. Only the
    // chunk pushed just before is still held.
    EXPECT_EQ(reassembler.push(first[0]),
              R::Outcome(R::Complete{AppIcon{"com.example.one", fakePNG(8, 8, 300)}}));
}
