/*
 * Checks the mapping from raw 16-bit pressure to output pressure, and the tilt vector derived from
 * altitude and azimuth. The end points are compared exactly, while points between them get a small
 * tolerance or only a direction.
 */
#include "TabletProtocol/PressureCurve.h"

#include "PayloadTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vellox::protocol;
using namespace vellox::protocol::testing;

TEST(PressureCurveTest, LinearIsAStraightLine) {
    const PressureCurve linear = PressureCurve::linear();
    EXPECT_EQ(linear.apply(0), 0);
    EXPECT_EQ(linear.apply(65535), 65535);
    EXPECT_EQ(linear.apply(32768), 32768);
    // The counter is 32 bits wide because the step after 64806 gives 65803, which 16 bits would
    // wrap to 267, and the loop would carry on.
    for (uint32_t p = 1; p < 65535; p += 997) {
        EXPECT_NEAR(linear.apply(static_cast<uint16_t>(p)), p, 1) << p;
    }
}

TEST(PressureCurveTest, ThresholdAndFullAt) {
    EXPECT_EQ(failure([] { PressureCurve({1000}, {1000}, {0}, {0}); }),
              inconsistent("pressure threshold must be below fullAt"));
    EXPECT_EQ(failure([] { PressureCurve({1001}, {1000}, {0}, {0}); }),
              inconsistent("pressure threshold must be below fullAt"));
    // The narrowest accepted span: one raw step takes the output from 0 to full.
    const PressureCurve steep({999}, {1000}, {32768}, {32768});
    EXPECT_EQ(steep.apply(0), 0);
    EXPECT_EQ(steep.apply(999), 0);
    EXPECT_EQ(steep.apply(1000), 65535);
    EXPECT_EQ(steep.apply(65535), 65535);
}

TEST(PressureCurveTest, ControlPointBendsTheCurve) {
    const PressureCurve soft({0}, {65535}, {0}, {65535});
    const PressureCurve firm({0}, {65535}, {65535}, {0});
    EXPECT_GT(soft.apply(32768), 32768);
    EXPECT_LT(firm.apply(32768), 32768);
    // Monotonic on both, and never outside the range for any raw value.
    uint16_t lastSoft = 0, lastFirm = 0;
    // 257 times 255 is 65535, so the last step lands exactly on the top value.
    for (uint32_t p = 0; p <= 65535; p += 257) {
        const uint16_t s = soft.apply(static_cast<uint16_t>(p));
        const uint16_t f = firm.apply(static_cast<uint16_t>(p));
        EXPECT_GE(s, lastSoft);
        EXPECT_GE(f, lastFirm);
        lastSoft = s;
        lastFirm = f;
    }
}

TEST(TiltVectorTest, LengthFollowsTheAltitude) {
    // Altitude 65535 is upright, where the azimuth must have no effect at all.
    for (uint16_t azimuth : {0, 12345, 65535}) {
        EXPECT_EQ(TiltVector({65535}, {azimuth}), TiltVector());
    }
    const TiltVector flat({0}, {0});
    EXPECT_DOUBLE_EQ(flat.x, 1.0);
    EXPECT_DOUBLE_EQ(flat.y, 0.0);
    // 21845 is a third of 65535, or 30 degrees above the surface. That is 60 degrees from upright
    // and already gives full length; 43690 leans 30 degrees and gives half.
    const TiltVector sixty({21845}, {0});
    EXPECT_NEAR(std::hypot(sixty.x, sixty.y), 1.0, 1e-12);
    const TiltVector halfway({43690}, {0});
    EXPECT_NEAR(halfway.x, 0.5, 1e-4);
    // 16384 of 65536 steps is a quarter turn, which moves the whole length to y.
    const TiltVector quarter({0}, {16384});
    EXPECT_NEAR(quarter.x, 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(quarter.y, 1.0);
}
