/*
 * Checks the app catalog from its byte layout up to its delivery in chunks. Helpers build catalog
 * bytes by hand, so the encoder and decoder are held to a layout written out here and not just to
 * each other. The encode and decode tests then pin the size limits and which error wins when
 * several could apply. The chunk tests cut encoded bytes into messages, and the reassembler tests
 * push such messages back, with the revision tying the chunks of one run together. A reassembler
 * keeps its parts between pushes, so the order of pushes in those tests matters.
 */
#include "LinkFraming/AppCatalog.h"
#include "LinkFraming/CatalogChunk.h"
#include "LinkFraming/CatalogReassembler.h"
#include "LinkFraming/Revision.h"
#include "LinkFraming/tests/PngFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

using namespace vellox::framing;
using vellox::framing::testing::fakePNG;

namespace {

using Bytes = std::vector<uint8_t>;
using Kind = AppCatalog::DecodeError::Kind;

// 16 apps of the longest kind: 128-byte ids, 64-byte names, 12288-byte icons.
AppCatalog largestCatalog() {
    // With every field at its limit the catalog encodes to 2 + 16 * (1 + 128 + 1 + 64 + 2 + 12288)
    // = 199746 bytes, which the tests below use as the exact upper bound.
    AppCatalog catalog;
    for (int i = 0; i < 16; ++i) {
        // The ids must differ, since a repeated id makes encoding refuse the catalog. The prefix
        // and one letter from 'a' to 'p' take 13 bytes, so 115 fill bytes bring the id to 128.
        std::string id = "com.example." + std::string(1, static_cast<char>('a' + i));
        id += std::string(128 - id.size(), 'x');
        // The fill depends on the digits in the number: "App 9 " needs 58 more bytes and "App 10 "
        // needs 57, and both end at 64.
        std::string name = "App " + std::to_string(i) + " ";
        name += std::string(64 - name.size(), 'n');
        catalog.apps.push_back({id, name, fakePNG(256, 256, AppCatalog::maxIconBytes)});
    }
    return catalog;
}

// Nothing comes back when decoding succeeds, so a case that is accepted by mistake stops at the
// caller's ASSERT_TRUE. The error is returned as a copy because the caught reference ends with the
// handler.
std::optional<AppCatalog::DecodeError> errorOf(const Bytes& bytes) {
    try {
        AppCatalog::decode(bytes);
    } catch (const AppCatalog::DecodeError& error) {
        return error;
    }
    return std::nullopt;
}

// version, count, then the entries given as raw bytes.
Bytes catalogBytes(uint8_t count, std::initializer_list<Bytes> entries) {
    // The count is written as given and not taken from the entries, which lets a case announce two
    // apps and supply one.
    Bytes out{1, count};
    // Byte by byte: gcc 12 takes a range insert into this two-byte vector for a copy past its
    // end.
    for (const Bytes& e : entries)
        std::copy(e.begin(), e.end(), std::back_inserter(out));
    return out;
}

// Nothing is validated here, so empty or ill-formed ids and names can be built on purpose. The id
// and name lengths get one byte each and would wrap above 255. The icon length takes two bytes,
// low byte first: 400 = 0x0190 becomes 0x90, 0x01.
Bytes entry(std::string id, std::string name, Bytes icon = {}) {
    Bytes out{static_cast<uint8_t>(id.size())};
    out.insert(out.end(), id.begin(), id.end());
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(static_cast<uint8_t>(icon.size() & 0xFF));
    out.push_back(static_cast<uint8_t>(icon.size() >> 8));
    out.insert(out.end(), icon.begin(), icon.end());
    return out;
}

}  // namespace

TEST(AppCatalog, RoundTrips) {
    EXPECT_EQ(AppCatalog{}.encode(), (Bytes{1, 0}));
    EXPECT_EQ(AppCatalog::decode(Bytes{1, 0}), AppCatalog{});

    // Lengths count bytes, not letters: the accented letter is two bytes of UTF-8, so the second
    // name has length byte 10. Its missing icon is written as length 0 with no data after it.
    AppCatalog small{{{"com.example.paint", "Paint", fakePNG(48, 48, 100)},
                      {"com.example.noicon", "No Icon \xC3\xA9", {}}}};
    auto encoded = small.encode();
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, catalogBytes(2, {entry("com.example.paint", "Paint", fakePNG(48, 48, 100)),
                                         entry("com.example.noicon", "No Icon \xC3\xA9")}));
    EXPECT_EQ(AppCatalog::decode(*encoded), small);
    EXPECT_TRUE(AppCatalog::decode(*encoded).apps[1].iconPNG.empty());

    const AppCatalog largest = largestCatalog();
    auto bytes = largest.encode();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), AppCatalog::maxEncodedBytes);
    EXPECT_EQ(AppCatalog::decode(*bytes), largest);
    EXPECT_EQ(AppCatalog::revision(*bytes), revision(*bytes));
    // The revision of no bytes is still nonzero. Zero is kept apart: chunk decoding refuses it,
    // and an empty reassembler reports it.
    EXPECT_EQ(AppCatalog::revision(Bytes{}), 0x811C9DC5u);
}

TEST(AppCatalog, EncodeRefusesTheWholeCatalog) {
    // This app is valid and stands first in each case, so a refusal shows that one bad app spoils
    // the whole catalog. It is also the app whose id the repeated-id case copies.
    const AppCatalog::App good{"com.example.good", "Good", {}};
    struct Case {
        const char* what;
        AppCatalog::App app;
    };
    const Case cases[] = {
        {"name of 65 bytes", {"com.example.a", std::string(65, 'n'), {}}},
        {"empty name", {"com.example.a", "", {}}},
        {"name of spaces", {"com.example.a", "   ", {}}},
        {"name with a tab", {"com.example.a", "A\tB", {}}},
        {"invalid bundle id", {"example", "A", {}}},
        {"repeated bundle id", {"com.example.good", "Again", {}}},
        {"icon of 12289 bytes", {"com.example.a", "A", fakePNG(16, 16, 12289)}},
        {"icon 257 wide", {"com.example.a", "A", fakePNG(257, 16)}},
        {"icon not a png", {"com.example.a", "A", Bytes(40, 1)}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE((AppCatalog{{good, c.app}}.encode())) << c.what;
    }
    // The same pair passes with a name of exactly 64 bytes, which places the limit between 64 and
    // 65.
    EXPECT_TRUE((AppCatalog{{good, {"com.example.a", std::string(64, 'n'), {}}}}.encode()));

    AppCatalog seventeen;
    // The number in each id keeps them unique, so the count of 17 is the one thing wrong. Dropping
    // the last app leaves 16, which encodes.
    for (int i = 0; i < 17; ++i) {
        seventeen.apps.push_back({"com.example.a" + std::to_string(i), "A", {}});
    }
    EXPECT_FALSE(seventeen.encode());
    seventeen.apps.pop_back();
    EXPECT_TRUE(seventeen.encode());
}

TEST(AppCatalog, DecodeReportsTheFirstFailure) {
    const Bytes paint = entry("com.example.paint", "Paint");
    // Version 1, one app, an id of 11 bytes, then a name length of 65 with just three bytes behind
    // it. The expected error is badName, not truncated, so the length limit has to be tested
    // before looking for the bytes.
    Bytes nameLengthOnly{1, 1, 11};
    for (char c : std::string("com.example"))
        nameLengthOnly.push_back(static_cast<uint8_t>(c));
    nameLengthOnly.insert(nameLengthOnly.end(), {65, 'a', 'b', 'c'});
    // An entry without an icon ends in its two length bytes, so overwriting the last two announces
    // an icon with no data behind it. As with the name, the limit must win over truncated.
    Bytes iconLengthOnly = catalogBytes(1, {entry("com.example.a", "A")});
    iconLengthOnly[iconLengthOnly.size() - 2] = 0x01;  // 12289 = 0x3001
    iconLengthOnly[iconLengthOnly.size() - 1] = 0x30;
    // After the version byte this reads as a count of 0 followed by spare bytes, so tooLarge must
    // be decided before the contents are read, or trailingBytes would be reported.
    Bytes oversized(AppCatalog::maxEncodedBytes + 1, 0);
    oversized[0] = 1;

    struct Case {
        const char* what;
        Bytes bytes;
        AppCatalog::DecodeError error;
    };
    // The number beside a kind is what was found: the total size, the version or the app count.
    // For a bad id, name or icon it is the zero-based index of the app, so a fault in the second
    // app carries 1.
    const Case cases[] = {
        {"nothing", {}, AppCatalog::DecodeError(Kind::empty)},
        {"one byte", {1}, AppCatalog::DecodeError(Kind::empty)},
        {"one byte over", oversized, AppCatalog::DecodeError(Kind::tooLarge, 199747)},
        {"version 2", {2, 1, 0}, AppCatalog::DecodeError(Kind::unknownVersion, 2)},
        {"version 2, well formed",
         [&] {
             // The rest of the message stays readable, so it is the version alone that causes the
             // refusal.
             Bytes b = catalogBytes(1, {paint});
             b[0] = 2;
             return b;
         }(),
         AppCatalog::DecodeError(Kind::unknownVersion, 2)},
        {"17 apps", {1, 17}, AppCatalog::DecodeError(Kind::tooManyApps, 17)},
        {"empty with a spare byte", {1, 0, 0}, AppCatalog::DecodeError(Kind::trailingBytes)},
        {"spare byte after the last app",
         [&] {
             Bytes b = catalogBytes(1, {paint});
             b.push_back(0);
             return b;
         }(),
         AppCatalog::DecodeError(Kind::trailingBytes)},
        {"count says 2, one app", catalogBytes(2, {paint}),
         AppCatalog::DecodeError(Kind::truncated)},
        {"id cut short", {1, 1, 20, 'c', 'o', 'm'}, AppCatalog::DecodeError(Kind::truncated)},
        {"id length 0", catalogBytes(1, {entry("", "A")}),
         AppCatalog::DecodeError(Kind::badBundleID, 0)},
        {"id with underscore", catalogBytes(2, {paint, entry("com.a_b", "A")}),
         AppCatalog::DecodeError(Kind::badBundleID, 1)},
        {"id not UTF-8", catalogBytes(1, {entry("com.\xC3", "A")}),
         AppCatalog::DecodeError(Kind::badBundleID, 0)},
        {"second app repeats the first", catalogBytes(2, {paint, paint}),
         AppCatalog::DecodeError(Kind::duplicateBundleID, 1)},
        {"name length 65 before its bytes", nameLengthOnly,
         AppCatalog::DecodeError(Kind::badName, 0)},
        {"name length 0", catalogBytes(1, {entry("com.example.a", "")}),
         AppCatalog::DecodeError(Kind::badName, 0)},
        {"name of spaces", catalogBytes(1, {entry("com.example.a", "  ")}),
         AppCatalog::DecodeError(Kind::badName, 0)},
        {"name not UTF-8", catalogBytes(1, {entry("com.example.a", "\xFF")}),
         AppCatalog::DecodeError(Kind::badName, 0)},
        {"name cut short",
         {1, 1, 3, 'a', '.', 'b', 5, 'x'},
         AppCatalog::DecodeError(Kind::truncated)},
        {"icon length cut short",
         {1, 1, 3, 'a', '.', 'b', 1, 'x', 0},
         AppCatalog::DecodeError(Kind::truncated)},
        {"icon length 12289 before its bytes", iconLengthOnly,
         AppCatalog::DecodeError(Kind::iconTooLarge, 0)},
        {"icon of 20 bytes", catalogBytes(1, {entry("com.example.a", "A", fakePNG(16, 16, 20))}),
         AppCatalog::DecodeError(Kind::badIcon, 0)},
        {"icon 0 high", catalogBytes(1, {entry("com.example.a", "A", fakePNG(16, 0))}),
         AppCatalog::DecodeError(Kind::badIcon, 0)},
        {"icon cut short",
         [] {
             // The announced icon length is now one more than the bytes left. This is reported as
             // truncated, not badIcon, so the length is compared with the data before the PNG is
             // looked at.
             Bytes b = catalogBytes(1, {entry("com.example.a", "A", fakePNG(16, 16))});
             b.pop_back();
             return b;
         }(),
         AppCatalog::DecodeError(Kind::truncated)},
    };
    for (const auto& c : cases) {
        auto error = errorOf(c.bytes);
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(*error, c.error)
            << c.what << ": got " << error->what() << " " << error->payload();
        // The non-throwing form must refuse the same inputs, so the two ways of decoding can't
        // drift apart.
        EXPECT_FALSE(AppCatalog::decodeOrNil(c.bytes)) << c.what;
    }
    EXPECT_STREQ(AppCatalog::DecodeError(Kind::truncated).what(),
                 "The app catalog ends inside an app.");
}

TEST(CatalogChunk, SplitLimits) {
    const Bytes largest = *largestCatalog().encode();
    auto chunks = CatalogChunk::split(largest, CatalogChunk::macDataBytes);
    // 832 full chunks of 240 bytes carry 199680 bytes, and the remaining 66 go into chunk 833.
    // With its 16-byte header the last message is 82 bytes long.
    ASSERT_EQ(chunks.size(), 833u);
    EXPECT_EQ(chunks.back().size(), 16u + 199746 - 832 * 240);
    for (const auto& message : chunks)
        EXPECT_LE(message.size(), 256u);
    // One byte less per chunk pushes the count past 833, the highest the reader accepts. Split
    // then returns no chunks at all instead of a run that could not be received.
    EXPECT_TRUE(CatalogChunk::split(largest, 239).empty());  // 836 chunks
    EXPECT_TRUE(CatalogChunk::split(largest, 0).empty());
    EXPECT_TRUE(CatalogChunk::split(largest, 1025).empty());
    EXPECT_EQ(CatalogChunk::split(largest, 1024).size(), 196u);
    // A catalog has at least its version and count bytes, so a single byte is refused, as is one
    // byte above the upper limit. Two bytes cut into chunks of one give the smallest run with two
    // messages.
    EXPECT_TRUE(CatalogChunk::split(Bytes{1}, 240).empty());
    EXPECT_TRUE(CatalogChunk::split(Bytes(199747, 0), 1024).empty());
    EXPECT_EQ(CatalogChunk::split(Bytes{1, 0}, 1).size(), 2u);

    auto first = CatalogChunk::decode(chunks[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->revision, AppCatalog::revision(largest));
    EXPECT_EQ(first->totalLength, 199746u);
    EXPECT_EQ(first->count, 833);
    EXPECT_EQ(Bytes(chunks[0].begin(), chunks[0].begin() + 4), (Bytes{'A', 'X', 'L', 'V'}));
}

TEST(CatalogChunk, ReaderLimits) {
    auto message = [](uint32_t revision, uint32_t total, uint16_t index, uint16_t count,
                      std::size_t data) {
        return CatalogChunk{revision, total, index, count, Bytes(data, 7)}.encode();
    };
    // The header takes 16 bytes and the data at most 1024. A chunk is judged alone: 833 chunks of
    // this size would far exceed the total, but that can't be seen until they are collected.
    EXPECT_TRUE(CatalogChunk::decode(message(5, 199746, 0, 833, 1024)));  // 1040 bytes
    EXPECT_FALSE(CatalogChunk::decode(message(5, 199746, 0, 833, 1025)));
    EXPECT_FALSE(CatalogChunk::decode(message(0, 100, 0, 1, 100)));
    EXPECT_FALSE(CatalogChunk::decode(message(5, 1, 0, 1, 1)));
    EXPECT_FALSE(CatalogChunk::decode(message(5, 199747, 0, 833, 240)));
    EXPECT_FALSE(CatalogChunk::decode(message(5, 100, 0, 834, 1)));
    // Indexes start at 0, so with a count of 3 the last valid index is 2.
    EXPECT_FALSE(CatalogChunk::decode(message(5, 100, 3, 3, 1)));
    EXPECT_FALSE(CatalogChunk::decode(message(5, 100, 0, 1, 101)));
    EXPECT_FALSE(CatalogChunk::decode(message(5, 100, 0, 1, 0)));  // header alone
    // Icon chunks differ from catalog chunks in this first letter, so both matches and decode must
    // turn such a message away.
    Bytes iconMagic = message(5, 100, 0, 1, 10);
    iconMagic[0] = 'N';
    EXPECT_FALSE(CatalogChunk::matches(iconMagic));
    EXPECT_FALSE(CatalogChunk::decode(iconMagic));
}

TEST(CatalogReassembler, LargestCatalogInAnyOrder) {
    using R = CatalogReassembler;
    const AppCatalog catalog = largestCatalog();
    const Bytes encoded = *catalog.encode();
    auto chunks = CatalogChunk::split(encoded, CatalogChunk::macDataBytes);
    ASSERT_EQ(chunks.size(), 833u);

    CatalogReassembler reassembler;
    // Back to front, with one repeat on the way.
    for (std::size_t k = 0; k + 1 < chunks.size(); ++k) {
        const auto& message = chunks[chunks.size() - 1 - k];
        EXPECT_EQ(reassembler.push(message),
                  R::Outcome(R::Incomplete{static_cast<int64_t>(k + 1), 833}));
    }
    // Chunk 5 is already held, so the count must stay at 832. Counting the repeat would make the
    // run look complete while chunk 0 is still absent.
    EXPECT_EQ(reassembler.push(chunks[5]), R::Outcome(R::Incomplete{832, 833}));
    EXPECT_EQ(reassembler.push(chunks[0]),
              R::Outcome(R::Complete{catalog, AppCatalog::revision(encoded)}));
    // Completion empties the reassembler, leaving it ready for another run.
    EXPECT_TRUE(reassembler.parts().empty());
    EXPECT_EQ(reassembler.revision(), 0u);
}

TEST(CatalogReassembler, RefusesBadRuns) {
    using R = CatalogReassembler;
    // The catalog is 2 + 1 + 17 + 1 + 5 + 2 + 400 = 428 bytes, cut into 240 and 188. Two chunks
    // are enough to see the state between the first and the last push.
    const Bytes encoded =
        *AppCatalog{{{"com.example.paint", "Paint", fakePNG(32, 32, 400)}}}.encode();
    auto chunks = CatalogChunk::split(encoded, 240);
    ASSERT_EQ(chunks.size(), 2u);
    CatalogReassembler reassembler;

    // A wrong revision: the whole run is refused and nothing is kept.
    auto wrongRevision = [&](const Bytes& message) {
        // Flipping the same bit in both chunks keeps them in one run, so the first is accepted and
        // the mismatch shows up only when the joined bytes are checked.
        auto chunk = *CatalogChunk::decode(message);
        chunk.revision ^= 0x10;
        return chunk.encode();
    };
    EXPECT_EQ(reassembler.push(wrongRevision(chunks[0])), R::Outcome(R::Incomplete{1, 2}));
    EXPECT_EQ(reassembler.push(wrongRevision(chunks[1])), R::Outcome(R::Rejected{}));
    EXPECT_TRUE(reassembler.parts().empty());

    // A chunk of another run restarts collection at that chunk.
    EXPECT_EQ(reassembler.push(wrongRevision(chunks[0])), R::Outcome(R::Incomplete{1, 2}));
    EXPECT_EQ(reassembler.push(chunks[1]), R::Outcome(R::Incomplete{1, 2}));
    // This completes because the chunk before it was kept when the run restarted. Comparing the
    // index of the outcome checks which alternative came back without spelling out the catalog.
    EXPECT_EQ(reassembler.push(chunks[0]).index(), 1u);

    // An unreadable chunk changes nothing.
    EXPECT_EQ(reassembler.push(chunks[0]), R::Outcome(R::Incomplete{1, 2}));
    // The magic is right but five bytes can't hold the header. Rejected here concerns this message
    // alone, and the part already collected must survive it.
    EXPECT_EQ(reassembler.push(Bytes{'A', 'X', 'L', 'V', 1}), R::Outcome(R::Rejected{}));
    EXPECT_EQ(reassembler.parts().size(), 1u);
    reassembler.reset();
    EXPECT_TRUE(reassembler.parts().empty());

    // Right length and revision but not a catalog.
    const Bytes notCatalog{1, 1, 0};
    auto bad = CatalogChunk::split(notCatalog, 240);
    EXPECT_EQ(reassembler.push(bad[0]), R::Outcome(R::Rejected{}));

    // More data than announced.
    EXPECT_EQ(reassembler.push(CatalogChunk{9, 10, 0, 2, Bytes(8, 1)}.encode()),
              R::Outcome(R::Incomplete{1, 2}));
    // Each chunk fits the announced 10 bytes by itself, but 8 + 3 = 11 does not. The refusal also
    // drops the first chunk, so the byte count returns to 0.
    EXPECT_EQ(reassembler.push(CatalogChunk{9, 10, 1, 2, Bytes(3, 1)}.encode()),
              R::Outcome(R::Rejected{}));
    EXPECT_EQ(reassembler.bytes(), 0);
}
