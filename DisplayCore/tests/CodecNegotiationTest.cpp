/*
 * Checks how a video format is agreed on and how it is read back from the encoder's own parameter
 * sets. The first half covers the choice from request, peer and encoder, the ordered list of
 * fallbacks, and what a receiver offers. The second half builds sequence parameter sets bit by bit
 * and gives them to the inspector, whose result also feeds the stream labels. The builders write
 * just the leading fields, up to the bit depth, and pad the rest with ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "DisplayCore/CodecNegotiation.h"

namespace vellox::display {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes bits most significant first, for building parameter sets.
struct BitWriter {
    // Adds no escape bytes, so a builder must not produce two zero bytes followed by 0x03: the
    // inspector would drop the 0x03 and read all later bits shifted.
    Bytes bytes;
    // Starts at 8, meaning the current byte is full, so the first bit appends a byte before
    // `bytes.back()` is used.
    int used = 8;
    void bit(uint32_t b) {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        // The mask matters because `bits` passes the shifted value with its higher bits still set.
        bytes.back() |= static_cast<uint8_t>((b & 1) << (7 - used++));
    }
    void bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i)
            bit(value >> i);
    }
    // Unsigned Exp-Golomb code: value + 1 in binary, preceded by one zero fewer than it has
    // digits. For 2 that is 3, binary 11, with one zero in front: 011.
    void ue(uint32_t value) {
        const uint64_t v = uint64_t{value} + 1;
        int length = 0;
        while ((v >> length) > 1)
            ++length;
        bits(0, length);
        bits(static_cast<uint32_t>(v), length + 1);
    }
};

// These fields are written for every profile, though a real baseline set (66) has no chroma or
// depth fields. That lets a test show that the inspector ignores them there.
Bytes h264Sps(uint8_t profile, uint32_t chroma, uint32_t depthMinus8) {
    BitWriter w;
    w.bits(0x67, 8);
    w.bits(profile, 8);
    w.bits(0x0028, 16);
    w.ue(0);
    w.ue(chroma);
    // The separate colour plane flag exists only for 4:4:4; without it the depth would be read one
    // bit off.
    if (chroma == 3) w.bit(0);
    w.ue(depthMinus8);
    // Each 1 bit reads as an Exp-Golomb 0, so the chroma depth that follows the luma depth comes
    // out as 8 bits.
    w.bits(0xFF, 8);  // the rest of a real set
    return w.bytes;
}

Bytes hevcSps(uint32_t subLayers, uint32_t chroma, uint32_t depthMinus8, bool window) {
    BitWriter w;
    w.bits(0x4201, 16);
    w.bits(0, 4);
    w.bits(subLayers, 3);
    w.bit(1);
    w.bits(0, 3);
    w.bits(chroma == 3 ? 4 : 1, 5);  // range extensions or main
    // 88 bits of compatibility flags, constraints and level. They are split up because `bits`
    // shifts a 32-bit value and cannot take a count above 32.
    w.bits(0, 32), w.bits(0, 32), w.bits(0, 24);
    for (uint32_t i = 0; i < subLayers; ++i)
        w.bits(i == 0 ? 0b11 : 0b00, 2);
    // Once there is a sub-layer, the flag pairs are padded to eight entries. With two sub-layers
    // that means two pairs and six empty ones, 16 bits in all.
    if (subLayers > 0)
        for (uint32_t i = subLayers; i < 8; ++i)
            w.bits(0, 2);
    // Only the first sub-layer set both of its flags, so only it carries a profile (88 bits) and a
    // level (8 bits). The inspector has to skip exactly these 96 bits to find the chroma format.
    for (uint32_t i = 0; i < subLayers; ++i)
        if (i == 0) w.bits(0, 32), w.bits(0, 32), w.bits(0, 24), w.bits(0, 8);
    w.ue(0);
    w.ue(chroma);
    if (chroma == 3) w.bit(0);
    w.ue(1920);
    w.ue(1080);
    w.bit(window ? 1 : 0);
    // Four different offsets, 0 to 3, have different code lengths, so skipping a fixed number of
    // bits would miss the depth.
    if (window)
        for (int i = 0; i < 4; ++i)
            w.ue(i);
    w.ue(depthMinus8);
    w.bits(0xFF, 8);
    return w.bytes;
}

TEST(CodecNegotiationTest, ChoiceTable) {
    const EncoderSupport full{true, true};
    const EncoderSupport hevcOnly{true, false};
    struct Case {
        VideoCodecKind requested;
        bool peer444;
        EncoderSupport encoder;
        VideoFormatChoice expected;
    };
    // 4:4:4 needs both the peer and the encoder. If either lacks it, HEVC stays with 4:2:0, and
    // only an encoder without any HEVC leads to H.264.
    const Case cases[] = {
        {VideoCodecKind::hevc, true, full, VideoFormatChoice::hevc444()},
        {VideoCodecKind::hevc, false, full, VideoFormatChoice::hevc()},
        {VideoCodecKind::hevc, true, hevcOnly, VideoFormatChoice::hevc()},
        {VideoCodecKind::hevc, true, EncoderSupport::none(), VideoFormatChoice::h264()},
        {VideoCodecKind::h264, true, full, VideoFormatChoice::h264()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodecNegotiation::choose(c.requested, c.peer444, c.encoder), c.expected)
            << c.expected.label();
    EXPECT_EQ(VideoFormatChoice::hevc444().label(), "HEVC 4:4:4");
    EXPECT_EQ(VideoFormatChoice::make(VideoCodecKind::h264, ChromaFormat::yuv444),
              VideoFormatChoice::h264());
}

TEST(CodecNegotiationTest, AttemptsFallBackToH264) {
    using A = EncoderAttempt;
    const auto h = VideoFormatChoice::hevc();
    const auto a = VideoFormatChoice::h264();
    // Order matters, as the list runs from the most wanted attempt to the last resort. HEVC 4:4:4
    // appears only with its flag set, while the other formats are listed with it and then without
    // it.
    EXPECT_EQ(
        CodecNegotiation::attempts(VideoFormatChoice::hevc444()),
        (std::vector<A>{
            {VideoFormatChoice::hevc444(), true}, {h, true}, {h, false}, {a, true}, {a, false}}));
    EXPECT_EQ(CodecNegotiation::attempts(h),
              (std::vector<A>{{h, true}, {h, false}, {a, true}, {a, false}}));
    EXPECT_EQ(CodecNegotiation::attempts(a), (std::vector<A>{{a, true}, {a, false}}));
}

TEST(CodecNegotiationTest, DecodeOfferAndHello) {
    EXPECT_EQ(DecodeOffer::fromProbe(true, true),
              (DecodeOffer{VideoCodecKind::hevc, VideoDecodeCapabilities::hevc444()}));
    EXPECT_EQ(DecodeOffer::fromProbe(false, true),
              (DecodeOffer{VideoCodecKind::h264, VideoDecodeCapabilities::none()}));
    // The hello carries the 4:4:4 capability from the start, but it counts only once the highest
    // version is 3.
    VideoHello hello{VideoPeer::iPad, 2, 2, VideoProof::zero(), VideoDecodeCapabilities::hevc444()};
    EXPECT_FALSE(hello.supportsHEVC444());
    hello.maxVersion = 3;
    EXPECT_TRUE(hello.supportsHEVC444());
}

TEST(CodecNegotiationTest, InspectorReadsSequenceParameterSets) {
    using Info = ParameterSetInspector::Info;
    struct Case {
        VideoCodecKind codec;
        std::vector<Bytes> sets;
        std::optional<Info> expected;
    };
    const Bytes pps{0x68, 0xCE, 0x3C, 0x80};
    // Sets of other types in front are skipped, such as the H.264 picture set or the HEVC set
    // starting with 0x40. Depths are stored minus 8, so 7 means 15 bits and 9 means 17, and both
    // are refused. The last row gives an H.264 set to the HEVC reader, which finds no sequence set
    // in it.
    const Case cases[] = {
        {VideoCodecKind::h264, {h264Sps(66, 3, 6), pps}, Info{ChromaFormat::yuv420, 8, 66}},
        {VideoCodecKind::h264, {pps, h264Sps(100, 3, 2)}, Info{ChromaFormat::yuv444, 10, 100}},
        {VideoCodecKind::h264, {h264Sps(100, 1, 7)}, std::nullopt},  // depth above 14 bits
        {VideoCodecKind::h264, {h264Sps(100, 4, 0)}, std::nullopt},
        // Only the first set is read, even when a later one would do.
        {VideoCodecKind::h264, {Bytes{0x67, 100, 0, 0}, h264Sps(66, 1, 0)}, std::nullopt},
        {VideoCodecKind::hevc,
         {Bytes{0x40, 1, 0}, hevcSps(0, 3, 0, false)},
         Info{ChromaFormat::yuv444, 8, 4}},
        {VideoCodecKind::hevc, {hevcSps(0, 1, 2, true)}, Info{ChromaFormat::yuv420, 10, 1}},
        {VideoCodecKind::hevc, {hevcSps(2, 1, 0, false)}, Info{ChromaFormat::yuv420, 8, 1}},
        {VideoCodecKind::hevc, {hevcSps(0, 1, 9, false)}, std::nullopt},
        {VideoCodecKind::hevc, {Bytes{0x42, 1, 0xFF}}, std::nullopt},
        {VideoCodecKind::hevc, {h264Sps(66, 1, 0)}, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ParameterSetInspector::inspect(cases[i].codec, cases[i].sets), cases[i].expected)
            << i;
}

// In the second input the bits from 0x03 on read as set number 116, and the next code gives chroma
// format 7, which does not exist.
TEST(CodecNegotiationTest, EmulationPreventionBytesFollowTwoZeros) {
    // After profile 100, constraints 0 and level 0, the 0x03 is an escape and is dropped; the
    // bits after it say: set 0, 4:2:0, 8 bits.
    EXPECT_EQ(ParameterSetInspector::inspect(VideoCodecKind::h264,
                                             {Bytes{0x67, 100, 0x00, 0x00, 0x03, 0xA8}}),
              (ParameterSetInspector::Info{ChromaFormat::yuv420, 8, 100}));
    // After a single zero the 0x03 is data: the set number swallows it and what follows no
    // longer reads as a chroma format.
    EXPECT_EQ(ParameterSetInspector::inspect(VideoCodecKind::h264,
                                             {Bytes{0x67, 100, 0x01, 0x00, 0x03, 0xA8, 0x80}}),
              std::nullopt);
}

TEST(CodecNegotiationTest, StreamFormatLabels) {
    // A depth of 8 bits is left out of the label and 10 is shown. With no sequence set to inspect,
    // as in the last check, the label has just codec and size.
    EXPECT_EQ(
        label(StreamFormat::make(VideoCodecKind::hevc, 1920, 1080, 60, {hevcSps(0, 3, 0, false)})),
        "HEVC 4:4:4 1920x1080");
    EXPECT_EQ(
        label(StreamFormat::make(VideoCodecKind::hevc, 2560, 1440, 60, {hevcSps(0, 1, 2, false)})),
        "HEVC 4:2:0 10-bit 2560x1440");
    EXPECT_EQ(label(StreamFormat::make(VideoCodecKind::h264, 1280, 720, 30, {Bytes{0x68}})),
              "H.264 1280x720");
}

}  // namespace
}  // namespace vellox::display
