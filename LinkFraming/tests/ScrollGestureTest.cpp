/*
 * Tests the scroll step message in three ways: its byte layout, the limits on its values, and its
 * equality and hash. The constructor repairs bad numbers and therefore always yields a step, while
 * decode() refuses bytes that hold the same bad numbers. A hand-written encoder supplies the
 * expected bytes and the malformed ones.
 */
#include "LinkFraming/ScrollGesture.h"
#include "LinkFraming/tests/LinkMessageTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

using namespace vellox::framing;
using namespace vellox::framing::test;
using Phase = ScrollGesture::Phase;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// The wire bytes of a step with the given phase byte and floats (dx, dy, vx, vy, x, y).
Bytes wire(int phase, std::array<float, 6> f, int version = 1) {
    // The head is 12 bytes. The fixed values are little-endian: 2, 1 is gesture 258, and 4, 3, 2,
    // 1 is sequence 0x01020304. Six floats follow, for 36 bytes in all.
    Bytes out = bytes({'U', 'X', 'L', 'V', version, phase, 2, 1, 4, 3, 2, 1});
    for (float v : f) {
        auto bits = std::bit_cast<uint32_t>(v);
        for (int s = 0; s < 32; s += 8)
            out.push_back(static_cast<uint8_t>(bits >> s));
    }
    return out;
}

// The buffer must not be empty, since pop_back on an empty vector is undefined.
Bytes shortened(Bytes b) {
    b.pop_back();
    return b;
}

}  // namespace

TEST(ScrollGesture, LayoutAndRoundTrip) {
    ScrollGesture step(Phase::ended, 258, 0x01020304, 0.25, -0.5, 12, -64, 0.5, 1);
    auto encoded = step.encode();
    EXPECT_EQ(encoded, wire(3, {0.25f, -0.5f, 12, -64, 0.5f, 1}));
    EXPECT_EQ(ScrollGesture::decode(encoded), step);
    // Values the initialiser rounds through single precision still round-trip exactly.
    ScrollGesture odd(Phase::changed, 1, 2, 0.1, -1.0 / 3, 5, 5, 0.7, 1e-40);
    // The getter gives the rounded float, not the double 0.1 that was passed in, so a decoded copy
    // can compare equal.
    EXPECT_EQ(odd.dx(), 0.1f);
    EXPECT_EQ(ScrollGesture::decode(odd.encode()), odd);
}

TEST(ScrollGesture, InitialiserClampsWhatTheReaderRefuses) {
    ScrollGesture changed(Phase::changed, 0, 0, 2, -2, 0.5, 0.5, -1, 2);
    EXPECT_EQ(changed.vx(), 0);  // velocity only when the gesture ends
    EXPECT_EQ(changed.vy(), 0);
    EXPECT_EQ(changed.dx(), 1);
    EXPECT_EQ(changed.dy(), -1);
    EXPECT_EQ(changed.x(), 0);
    EXPECT_EQ(changed.y(), 1);
    // Non-finite distances become 0 rather than the nearest limit. The velocity -1e300 is finite
    // as a double but too large for a float: it has to clamp to -64, and narrowing it first would
    // make it infinite.
    ScrollGesture ended(Phase::ended, 0, 0, NAN, INFINITY, 64.5, -1e300, 0, 0);
    EXPECT_EQ(ended.dx(), 0);
    EXPECT_EQ(ended.dy(), 0);
    EXPECT_EQ(ended.vx(), 64);
    EXPECT_EQ(ended.vy(), -64);
}

TEST(ScrollGesture, ReaderTable) {
    const float overOne = std::nextafter(1.0f, 2.0f);  // 1.0000001
    struct Case {
        const char* name;
        Bytes bytes;
        bool accepted;
    };
    // Velocity is allowed in phase 3 only, up to 64 either way. An x of -0 passes because it
    // compares equal to 0, while the smallest float above 1 already fails for dx.
    const Case cases[] = {
        {"changed with velocity", wire(2, {0, 0, 0.5f, 0, 0, 0}), false},
        {"ended at full velocity", wire(3, {0, 0, 64, -64, 0, 0}), true},
        {"ended past full velocity", wire(3, {0, 0, 64.5f, 0, 0, 0}), false},
        {"dx just above 1", wire(2, {overOne, 0, 0, 0, 0, 0}), false},
        {"x of -0", wire(2, {0, 0, 0, 0, -0.0f, 0}), true},
        {"x below 0", wire(2, {0, 0, 0, 0, -0.001f, 0}), false},
        {"NaN", wire(2, {0, 0, 0, 0, 0, notANumber}), false},
        {"infinite velocity", wire(3, {0, 0, inf, 0, 0, 0}), false},
        {"phase 0", wire(0, {}), false},
        {"phase 5", wire(5, {}), false},
        {"cancelled", wire(4, {}), true},
        {"version 2", wire(1, {}, 2), false},
        {"35 bytes", shortened(wire(1, {})), false},
        {"37 bytes", wire(1, {}) + bytes({0}), false},
    };
    for (const auto& c : cases) {
        // Holds for the refused rows as well, even those with a wrong length, version or phase, so
        // matches() identifies the kind of message and decode() judges it.
        EXPECT_TRUE(ScrollGesture::matches(c.bytes)) << c.name;
        auto decoded = ScrollGesture::decode(c.bytes);
        EXPECT_EQ(decoded.has_value(), c.accepted) << c.name;
        if (decoded) {
            EXPECT_EQ(decoded->gesture(), 258);
            EXPECT_EQ(decoded->sequence(), 0x01020304u);
            EXPECT_EQ(ScrollGesture::decode(decoded->encode()), decoded);
        }
    }
}

TEST(ScrollGesture, EqualValuesHashAlike) {
    // The two zeros compare equal but differ in their sign bit. A hash taken over the raw float
    // bits would break the rule that equal values hash alike.
    ScrollGesture plus(Phase::changed, 1, 2, 0.0, 0, 0, 0, 0.0, 0.5);
    ScrollGesture minus(Phase::changed, 1, 2, -0.0, 0, 0, 0, -0.0, 0.5);
    ASSERT_EQ(plus, minus);
    EXPECT_EQ(std::hash<ScrollGesture>{}(plus), std::hash<ScrollGesture>{}(minus));
}
