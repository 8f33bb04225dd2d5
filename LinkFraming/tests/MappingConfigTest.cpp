/*
 * Checks how mapping settings and target sizes are built, encoded and read back. The helpers write
 * the expected bytes independently of the encoder, so a layout change on either side shows up as a
 * mismatch. make() and decode() treat bad input differently: make() pulls an out-of-range gain
 * into range but refuses a bad surface, while decode() refuses both. Values are held in single
 * precision, which is why expected numbers are written as float literals.
 */
#include "LinkFraming/MappingConfig.h"
#include "LinkFraming/tests/LinkMessageTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace vellox::framing;
using namespace vellox::framing::test;
using namespace vellox::mapping;

namespace {

// Writes the float's bits lowest byte first by shifting, so the expected bytes do not depend on
// the byte order of the machine running the test.
void appendFloat(Bytes& out, float v) {
    auto bits = std::bit_cast<uint32_t>(v);
    for (int s = 0; s < 32; s += 8)
        out.push_back(static_cast<uint8_t>(bits >> s));
}

// Version 1 is 20 bytes: an eight-byte head and three floats. Bytes 6 and 7 must be zero in this
// version; the parameters exist to break that rule.
Bytes v1(int mode, float gain, float w, float h, int b6 = 0, int b7 = 0) {
    Bytes out = bytes({'M', 'X', 'L', 'V', 1, mode, b6, b7});
    for (float f : {gain, w, h})
        appendFloat(out, f);
    return out;
}

// Version 2 is 24 bytes. It uses bytes 6 and 7 for area and displays, puts the flags at offset 20
// and ends with three reserved bytes at 21 to 23, which the tail parameter can spoil.
Bytes v2(int mode, int area, int displays, float gain, float w, float h, int flags,
         Bytes tail = {0, 0, 0}) {
    Bytes out = bytes({'M', 'X', 'L', 'V', 2, mode, area, displays});
    for (float f : {gain, w, h})
        appendFloat(out, f);
    out.push_back(static_cast<uint8_t>(flags));
    return out + tail;
}

// A target is 16 bytes: an eight-byte head with the pending flag at 6 and a reserved byte at 7,
// then width and height.
Bytes target(int mode, int pending, float w, float h, int reserved = 0) {
    Bytes out = bytes({'T', 'X', 'L', 'V', 1, mode, pending, reserved});
    for (float f : {w, h})
        appendFloat(out, f);
    return out;
}

// Meant for cutting, so n should not exceed the size; a larger n would pad with zeros.
Bytes first(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

// The index is not checked, so it must lie inside the buffer.
Bytes withByte(Bytes b, std::size_t at, uint8_t value) {
    b[at] = value;
    return b;
}

// Encodes as area 2, displays 1 and flags 2: the first bool is bit 0 and clear, the second is bit
// 1 and set.
const MappingPlacement leftAll{MapArea::leftHalf, MapDisplays::all, false, true};

}  // namespace

TEST(MappingConfig, InitialiserNormalisesGainAndChecksSurface) {
    struct Case {
        double gain;
        double expected;
    };
    // Finite gains are clamped to 0.25 through 3, but NaN and infinity both become 1; infinity
    // does not clamp to 3. The 1.3 row expects the nearest float widened back to double, because
    // that is what the config keeps.
    for (auto c : {Case{0.2, 0.25}, Case{3.5, 3}, Case{NAN, 1}, Case{INFINITY, 1}, Case{0.1, 0.25},
                   Case{1.3, double(1.3f)}}) {
        auto config = MappingConfig::make(MappingMode::mouse, c.gain, {100, 100}, std::nullopt);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->gain(), c.expected) << c.gain;
    }
    // A surface side is valid from 64 to 8192 inclusive. Outside that range make() returns nothing
    // instead of clamping.
    EXPECT_FALSE(MappingConfig::make(MappingMode::screen, 1, {63.9, 100}, std::nullopt));
    EXPECT_FALSE(MappingConfig::make(MappingMode::screen, 1, {8192.5, 100}, std::nullopt));
    EXPECT_FALSE(MappingConfig::make(MappingMode::screen, 1, {NAN, 100}, std::nullopt));
    auto edges = MappingConfig::make(MappingMode::screen, 1, {64, 8192}, std::nullopt);
    ASSERT_TRUE(edges);
    EXPECT_EQ(MappingConfig::decode(edges->encode()), edges);
}

TEST(MappingConfig, RoundTripsBothVersions) {
    auto withPlacement = *MappingConfig::make(MappingMode::screen, 1.7, {1024.3, 768.1}, leftAll);
    auto encoded = withPlacement.encode();
    EXPECT_EQ(encoded, v2(0, 2, 1, 1.7f, 1024.3f, 768.1f, 2));
    EXPECT_EQ(MappingConfig::decode(encoded), withPlacement);

    auto messages = withPlacement.messages();
    // A config with a placement goes out twice, first as version 2 and then as version 1 without
    // the placement. The two messages must agree in everything else.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], encoded);
    EXPECT_EQ(messages[1], v1(0, 1.7f, 1024.3f, 768.1f));
    auto plain = MappingConfig::decode(messages[1]);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->placement());
    EXPECT_EQ(*plain, withPlacement.replacingPlacement(std::nullopt));
    EXPECT_EQ(plain->replacingPlacement(leftAll), withPlacement);
    // Without a placement there is nothing version 2 could add, so only the version 1 message is
    // sent.
    EXPECT_EQ(plain->messages(), std::vector<Bytes>{messages[1]});

    auto settings = withPlacement.settings();
    EXPECT_EQ(settings.mode, MappingMode::screen);
    EXPECT_EQ(settings.gain(), double(1.7f));
    EXPECT_EQ(settings.surface, (MapSize{double(1024.3f), double(768.1f)}));
    // The settings cover the whole region without bounds even though the config is placed on the
    // left half: the placement is not applied here.
    EXPECT_EQ(settings.region, UnitRegion::whole);
    EXPECT_FALSE(settings.bounds);
}

TEST(MappingConfig, ReaderTable) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool accepted;
    };
    // Length and version have to agree. A version 1 message stretched to 24 bytes and a version 2
    // message cut to 20 both have the length of the other version and are still refused. Flags may
    // use bits 0 and 1, so 3 passes and 4 fails.
    const Case cases[] = {
        {"v1", v1(1, 0.25f, 64, 8192), true},
        {"v1 byte 6 set", v1(0, 1, 100, 100, 1, 0), false},
        {"v1 byte 7 set", v1(0, 1, 100, 100, 0, 1), false},
        {"v1 of 24 bytes", v1(0, 1, 100, 100) + bytes({0, 0, 0, 0}), false},
        {"v2 of 20 bytes", first(v2(0, 0, 0, 1, 100, 100, 3), 20), false},
        {"v2 flags 3", v2(0, 3, 1, 1, 100, 100, 3), true},
        {"v2 flags 4", v2(0, 0, 0, 1, 100, 100, 4), false},
        {"v2 reserved 21", v2(0, 0, 0, 1, 100, 100, 0, {1, 0, 0}), false},
        {"v2 reserved 23", v2(0, 0, 0, 1, 100, 100, 0, {0, 0, 1}), false},
        {"v2 area 4", v2(0, 4, 0, 1, 100, 100, 0), false},
        {"v2 displays 2", v2(0, 0, 2, 1, 100, 100, 0), false},
        {"version 3", withByte(v2(0, 0, 0, 1, 100, 100, 0), 4, 3), false},
        {"mode 2", v1(2, 1, 100, 100), false},
        {"gain 0.2", v1(0, 0.2f, 100, 100), false},
        {"gain 3.5", v1(0, 3.5f, 100, 100), false},
        {"gain NaN", v1(0, NAN, 100, 100), false},
        {"surface 63.9", v1(0, 1, 63.9f, 100), false},
        {"surface 8192.5", v1(0, 1, 100, 8192.5f), false},
        {"surface infinite", v1(0, 1, INFINITY, 100), false},
        {"19 bytes", Bytes(19, 'M'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = MappingConfig::decode(c.bytes);
        EXPECT_EQ(decoded.has_value(), c.accepted);
        if (decoded) {
            // An accepted message must encode to the very same bytes, so nothing in it is silently
            // normalised while reading.
            EXPECT_EQ(decoded->encode(), c.bytes);
        }
    }
}

TEST(MappingTarget, RoundTripAndRefusals) {
    auto value = MappingTarget::make(MappingMode::mouse, true, 1512.25, 982.1);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->encode(), target(1, 1, 1512.25f, 982.1f));
    EXPECT_EQ(MappingTarget::decode(value->encode()), value);
    // Both sides keep the single-precision value the wire carries, at every optimisation level.
    // The expected values are float literals, so no compiler can fold the rounding away.
    struct Side {
        double given;
        float wire;
    };
    // 1.1 and 982.1 have no exact float, so they change when rounded, while 1.0 and 1512.25 are
    // exact and must stay as they are.
    for (auto [width, height] : {std::pair{Side{1.1, 1.1f}, Side{1.0, 1.0f}},
                                 std::pair{Side{1512.25, 1512.25f}, Side{982.1, 982.1f}}}) {
        auto rounded = MappingTarget::make(MappingMode::screen, false, width.given, height.given);
        ASSERT_TRUE(rounded);
        EXPECT_EQ(rounded->target().width, double(width.wire));
        EXPECT_EQ(rounded->target().height, double(height.wire));
        EXPECT_EQ(MappingTarget::decode(rounded->encode()), rounded);
    }
    // Each side has to lie from 1 to 65536, both ends included. Values outside are refused here
    // too, not clamped.
    EXPECT_FALSE(MappingTarget::make(MappingMode::screen, false, 0.5, 100));
    EXPECT_FALSE(MappingTarget::make(MappingMode::screen, false, 100, 70000));
    EXPECT_FALSE(MappingTarget::make(MappingMode::screen, false, NAN, 100));
    EXPECT_TRUE(MappingTarget::make(MappingMode::screen, false, 1, 65536));

    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The pending byte takes 0 or 1 only. Zero, negative and NaN sizes fail the same range as 0.5
    // and 70000.
    const Case cases[] = {
        {"width 0.5", target(0, 0, 0.5f, 100)},
        {"height 70000", target(0, 0, 100, 70000)},
        {"pending 2", target(0, 2, 100, 100)},
        {"reserved set", target(0, 0, 100, 100, 1)},
        {"mode 2", target(2, 0, 100, 100)},
        {"width NaN", target(0, 0, NAN, 100)},
        {"height -1", target(0, 0, 100, -1)},
        {"width 0", target(0, 0, 0, 100)},
        {"17 bytes", target(0, 0, 100, 100) + bytes({0})},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(MappingTarget::decode(c.bytes)) << c.name;
}
