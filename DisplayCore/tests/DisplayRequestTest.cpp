/*
 * Pins down the 64-byte request that starts or stops the display picture, along with the crop and
 * proof values inside it. Building is lenient where decoding is strict: the constructor clears a
 * misplaced hiDPI flag and resets the fields of a stop, while the reader refuses such bytes. The
 * refusal tests therefore encode a valid request first and then alter it by hand. Starts vary in
 * size, codec, source and crop; a stop has one fixed form in which the session alone differs.
 */
#include "DisplayCore/DisplayRequest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace vellox::display;

namespace {

// The reader refuses zero or equal proofs, so the halves are filled differently. Their first
// bytes, 1 and 0xA0, also show in the layout test which half landed where.
VideoProofs proofs() {
    VideoProofs p;
    for (uint8_t i = 0; i < 16; ++i) {
        p.mac.bytes[i] = static_cast<uint8_t>(i + 1);
        p.iPad.bytes[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return p;
}

std::vector<uint8_t> startBytes(DisplaySource source = DisplaySource::display(7),
                                bool hiDPI = false) {
    return DisplayRequest::start(42, {1920, 1080}, proofs(), VideoCodecKind::hevc, source,
                                 *DisplayCrop::make(100, 200, 30000, 40000), DisplayQuality::sharp,
                                 hiDPI)
        ->encode();
}

std::vector<uint8_t> stopBytes() {
    return DisplayRequest::stop(7)->encode();
}

// Low byte first, written over finished bytes so that values the constructor would refuse can
// reach decode.
void put16(std::vector<uint8_t>& b, std::size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(DisplayRequest, StartLayoutAndRoundTrip) {
    auto bytes = startBytes();
    ASSERT_EQ(bytes.size(), 64u);
    // After the magic come version, op, codec and quality, then the size: 1920 is 0x0780 and 1080
    // is 0x0438, low byte first.
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12)),
              (std::vector<uint8_t>{'V', 'X', 'L', 'V', 2, 1, 2, 1, 0x80, 0x07, 0x38, 0x04}));
    EXPECT_EQ(bytes[12], 42);
    EXPECT_EQ(bytes[16], 1);
    EXPECT_EQ(bytes[32], 0xA0);
    EXPECT_EQ(bytes[48], 1);
    EXPECT_EQ(bytes[52], 7);
    EXPECT_EQ(bytes[56], 100);
    auto read = DisplayRequest::decode(bytes);
    ASSERT_TRUE(read);
    // Comparing all 64 bytes again catches a field that decode drops, even one whose getter is not
    // checked below.
    EXPECT_EQ(read->encode(), bytes);
    EXPECT_EQ(read->source(), DisplaySource::display(7));
    EXPECT_EQ(read->quality(), DisplayQuality::sharp);
    EXPECT_EQ(read->codec(), VideoCodecKind::hevc);
    EXPECT_TRUE(DisplayRequest::matches(bytes));
    // Three bytes are fewer than the magic, so matches must mind the length before it compares.
    EXPECT_FALSE(DisplayRequest::matches(std::vector<uint8_t>{'V', 'X', 'L'}));
}

TEST(DisplayRequest, CanonicalStop) {
    // A stop has the size 1920 x 1080, H.264 and the full crop whatever the picture was; session 7
    // is the only value taken from the caller.
    auto bytes = stopBytes();
    std::vector<uint8_t> expected = {'V',  'X',  'L',  'V',  2, 2, 1, 0,
                                     0x80, 0x07, 0x38, 0x04, 7, 0, 0, 0};
    expected.insert(expected.end(), 32, 0);                     // proofs
    expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 0, 0});  // kind, hiDPI, reserved, id
    expected.insert(expected.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});  // full crop
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(DisplayRequest::decode(bytes), DisplayRequest::stop(7));
    EXPECT_FALSE(DisplayRequest::stop(0));
    // The constructor replaces whatever a stop was given by the canonical values.
    auto made =
        DisplayRequest::make(DisplayRequest::Op::stop, VideoCodecKind::h264, {1920, 1080}, 7,
                             proofs(), DisplaySource::window(3),
                             *DisplayCrop::make(0, 0, 4000, 4000), DisplayQuality::sharp, true);
    EXPECT_EQ(made, DisplayRequest::stop(7));
}

TEST(DisplayRequest, HiDPIOnlyForTheVirtualDisplay) {
    auto virtualRead = DisplayRequest::decode(startBytes(DisplaySource::virtualDisplay(), true));
    ASSERT_TRUE(virtualRead);
    EXPECT_TRUE(virtualRead->hiDPI());
    // The constructor quietly clears it for other sources, the reader refuses it.
    for (auto source :
         {DisplaySource::display(7), DisplaySource::window(9), DisplaySource::mainDisplay()}) {
        EXPECT_FALSE(DisplayRequest::decode(startBytes(source, true))->hiDPI());
        auto bytes = startBytes(source);
        // The flag goes into byte 49 after encoding, since the constructor would have cleared it.
        bytes[49] = 1;
        EXPECT_FALSE(DisplayRequest::decode(bytes)) << int(source.kind());
    }
}

TEST(DisplayRequest, ConstructorSizeLimits) {
    // Both ends of the range 64 to 8192 are valid, and one bad side is enough for a refusal.
    for (auto [w, h, ok] :
         {std::tuple{64, 64, true}, {8192, 8192, true}, {63, 1080, false}, {1920, 8193, false}}) {
        EXPECT_EQ(DisplayRequest::start(1, {w, h}, proofs(), VideoCodecKind::h264,
                                        DisplaySource::mainDisplay())
                      .has_value(),
                  ok);
    }
    EXPECT_FALSE(DisplayRequest::start(0, {1920, 1080}, proofs(), VideoCodecKind::h264,
                                       DisplaySource::mainDisplay()));
}

struct Refusal {
    std::string name;
    // Chooses the starting bytes. Some rules hold for stops alone: a crop width of 4000 is fine in
    // a start.
    bool fromStop;
    std::function<void(std::vector<uint8_t>&)> change;
};

TEST(DisplayRequest, ReaderRefusals) {
    const std::vector<Refusal> cases = {
        {"63 bytes", false, [](auto& b) { b.pop_back(); }},
        {"65 bytes", false, [](auto& b) { b.push_back(0); }},
        {"version 1", false, [](auto& b) { b[4] = 1; }},
        {"version 3", false, [](auto& b) { b[4] = 3; }},
        {"other magic", false, [](auto& b) { b[0] = 'D'; }},
        {"reserved byte 50", false, [](auto& b) { b[50] = 1; }},
        {"reserved byte 51", false, [](auto& b) { b[51] = 1; }},
        {"hiDPI 2", false, [](auto& b) { b[49] = 2; }},
        {"op 0", false, [](auto& b) { b[5] = 0; }},
        {"op 3", false, [](auto& b) { b[5] = 3; }},
        {"codec 0", false, [](auto& b) { b[6] = 0; }},
        {"codec 3", false, [](auto& b) { b[6] = 3; }},
        {"quality 2", false, [](auto& b) { b[7] = 2; }},
        {"display id 0", false, [](auto& b) { put32(b, 52, 0); }},
        {"kind 4", false, [](auto& b) { b[48] = 4; }},
        {"main display with id", true, [](auto& b) { put32(b, 52, 5); }},
        {"crop width 3,276", false, [](auto& b) { put16(b, 60, 3276); }},
        {"crop past right edge", false,
         [](auto& b) {
             // 62259 + 3277 = 65536, one past the right edge at 65535. The sum needs more than 16
             // bits, or it would wrap to 0 and pass.
             put16(b, 56, 62259);
             put16(b, 60, 3277);
         }},
        {"equal proofs", false,
         [](auto& b) { std::copy(b.begin() + 16, b.begin() + 32, b.begin() + 32); }},
        {"zero iPad proof", false, [](auto& b) { std::fill(b.begin() + 32, b.begin() + 48, 0); }},
        {"zero mac proof", false, [](auto& b) { std::fill(b.begin() + 16, b.begin() + 32, 0); }},
        {"stop naming a window", true,
         [](auto& b) {
             // Window 9 is a valid source in a start, so the refusal comes from the fixed form of
             // a stop.
             b[48] = 2;
             put32(b, 52, 9);
         }},
        {"stop with a crop", true, [](auto& b) { put16(b, 60, 4000); }},
        {"stop with sharp quality", true, [](auto& b) { b[7] = 1; }},
        {"stop with hiDPI", true, [](auto& b) { b[49] = 1; }},
        {"stop with a proof", true, [](auto& b) { b[20] = 1; }},
        {"stop with session 0", true, [](auto& b) { put32(b, 12, 0); }},
        {"start with session 0", false, [](auto& b) { put32(b, 12, 0); }},
        {"width 63", false, [](auto& b) { put16(b, 8, 63); }},
        {"height 8,193", false, [](auto& b) { put16(b, 10, 8193); }},
    };
    for (const auto& c : cases) {
        auto bytes = c.fromStop ? stopBytes() : startBytes();
        c.change(bytes);
        EXPECT_FALSE(DisplayRequest::decode(bytes)) << c.name;
    }
}

TEST(DisplayRequest, ReaderAcceptsLimits) {
    const std::vector<std::function<void(std::vector<uint8_t>&)>> changes = {
        [](auto& b) { put16(b, 8, 64); },
        [](auto& b) { put16(b, 10, 8192); },
        [](auto& b) { put16(b, 60, 3277); },
        [](auto& b) {
            // 62258 + 3277 = 65535 touches the edge exactly and is allowed.
            put16(b, 56, 62258);
            put16(b, 60, 3277);
        },
    };
    for (const auto& change : changes) {
        auto bytes = startBytes();
        change(bytes);
        auto read = DisplayRequest::decode(bytes);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->encode(), bytes);
    }
}

TEST(DisplayCrop, ConstructorAndFractions) {
    // The smallest side is 5 % of 65535, which is 3276.75, so 3277 is the first whole value
    // allowed.
    EXPECT_FALSE(DisplayCrop::make(0, 0, 3276, 4000));
    EXPECT_TRUE(DisplayCrop::make(62258, 0, 3277, 3277));
    EXPECT_FALSE(DisplayCrop::make(62259, 0, 3277, 3277));
    auto half = DisplayCrop::fromFractions(0.5, 0.5, 1, 1);
    ASSERT_TRUE(half);
    // 0.5 x 65535 = 32767.5 rounds up to 32768, and the width is what is left to the edge, 65535 -
    // 32768 = 32767. Rounding the width separately would give 32768 and run past the edge.
    EXPECT_EQ(*half, *DisplayCrop::make(32768, 32768, 32767, 32767));
    // Fractions beyond the edges are pulled back to them; NaN has no nearest edge and is refused.
    EXPECT_EQ(DisplayCrop::fromFractions(-1, -0.0, 2, 1e9), DisplayCrop::full());
    EXPECT_FALSE(DisplayCrop::fromFractions(NAN, 0, 1, 1));
    EXPECT_FALSE(DisplayCrop::fromFractions(0.98, 0, 1, 1));  // leaves under 5 % of width
    // The frame is 65535 wide, so one crop unit is one unit across, while y scales: 1000 x 32768 /
    // 65535 is about 500.008.
    auto rect = half->rect({100, 200, 65535, 1000});
    EXPECT_EQ(rect.x, 100 + 32768);
    EXPECT_EQ(rect.width, 32767);
    EXPECT_DOUBLE_EQ(rect.y, 200 + 1000.0 * 32768 / 65535);
}

TEST(VideoProof, LengthAndEquality) {
    EXPECT_FALSE(VideoProof::make(std::vector<uint8_t>(15, 1)));
    EXPECT_FALSE(VideoProof::make(std::vector<uint8_t>(17, 1)));
    auto proof = VideoProof::make(std::vector<uint8_t>(16, 1));
    ASSERT_TRUE(proof);
    EXPECT_FALSE(proof->isZero());
    EXPECT_TRUE(VideoProof::zero().isZero());
    auto other = *proof;
    // The last byte is the one changed, so a comparison that stops early would fail here.
    other.bytes[15] = 2;
    EXPECT_NE(*proof, other);
    auto random = VideoProofs::random();
    EXPECT_NE(random.mac, random.iPad);
    EXPECT_NE(random, VideoProofs::zero());
}
