/*
 * Checks the two NAL unit conversions: start-code streams into length-prefixed data with the
 * parameter sets taken out, and length-prefixed data back into start codes. The first runs a table
 * of byte streams and compares both outputs; the second also covers lengths that do not fit the
 * bytes present.
 */
#include <gtest/gtest.h>

#include "DisplayCodec/NalUnits.h"

using namespace vellox::display;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(NalUnits, StartCodesBecomeLengthsWithParameterSetsApart) {
    struct Case {
        const char* name;
        VideoCodecKind codec;
        Bytes annexB;
        Bytes data;
        std::vector<Bytes> sets;
    };
    const Case cases[] = {
        {"h264 key frame: delimiter dropped, SPS and PPS apart, 3- and 4-byte codes",
         VideoCodecKind::h264,
         {0, 0, 0, 1,    0x09, 0xF0, 0, 0, 0,    1,    0x67, 0x64,
          0, 0, 1, 0x68, 0xEE, 0,    0, 1, 0x65, 0x88, 0x84},
         {0, 0, 0, 3, 0x65, 0x88, 0x84},
         {{0x67, 0x64}, {0x68, 0xEE}}},
        {"hevc key frame: VPS, SPS, PPS apart, SEI kept",
         VideoCodecKind::hevc,
         {0,    0,    0, 1, 0x40, 0x01, 0,    0,    0,    1, 0x42, 0x01, 0, 0,    0,    1,
          0x44, 0x01, 0, 0, 0,    1,    0x4E, 0x01, 0x05, 0, 0,    0,    1, 0x26, 0x01, 0xAF},
         {0, 0, 0, 3, 0x4E, 0x01, 0x05, 0, 0, 0, 3, 0x26, 0x01, 0xAF},
         {{0x40, 0x01}, {0x42, 0x01}, {0x44, 0x01}}},
        {"trailing zeros belong to the next start code; leading garbage ignored",
         VideoCodecKind::h264,
         {0x12, 0, 0, 1, 0x41, 0x9A, 0x00, 0x00, 0, 0, 1, 0x41, 0x9B},
         {0, 0, 0, 2, 0x41, 0x9A, 0, 0, 0, 2, 0x41, 0x9B},
         {}},
        {"no start code at all", VideoCodecKind::h264, {0x41, 0x9A}, {}, {}},
    };
    for (const Case& c : cases) {
        // Input without a start code must yield empty data and no sets; c.name tells which row
        // failed, since EXPECT_EQ lets the loop go on.
        const NalUnits::Split split = NalUnits::toLengthPrefixed(c.codec, c.annexB);
        EXPECT_EQ(split.data, c.data) << c.name;
        EXPECT_EQ(split.parameterSets, c.sets) << c.name;
    }
}

TEST(NalUnits, LengthsBackToStartCodesRefuseOverruns) {
    EXPECT_EQ(NalUnits::toAnnexB(Bytes{0, 0, 0, 2, 0x41, 0x9A, 0, 0, 0, 1, 0x42}),
              (Bytes{0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x42}));
    // Empty input gives a present but empty result, unlike the refusals below.
    EXPECT_EQ(NalUnits::toAnnexB(Bytes{}), Bytes{});
    EXPECT_FALSE(NalUnits::toAnnexB(Bytes{0, 0, 0, 3, 0x41, 0x9A}));
    EXPECT_FALSE(NalUnits::toAnnexB(Bytes{0, 0, 1}));
    // The largest 32-bit length: a bounds check adding it to an offset in 32 bits would wrap and
    // accept it.
    EXPECT_FALSE(NalUnits::toAnnexB(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x41}));
}

}  // namespace
