/*
 * Pins the wire format of two small messages, MacAwayWatch and MacAway, through encode(), decode()
 * and matches(). A watch is six fixed bytes, while an away message adds a reason and a reserved
 * byte. decode() is strict about length, version and reserved bytes, whereas matches() accepts a
 * longer buffer with the right start.
 */
#include "LinkFraming/MacAway.h"
#include "LinkFraming/tests/LinkMessageTestSupport.h"

#include <gtest/gtest.h>

using namespace vellox::framing;
using namespace vellox::framing::test;

TEST(MacAwayWatch, ExactlyItsHeader) {
    const Bytes watch = bytes({'J', 'X', 'L', 'V', 1, 0});
    EXPECT_EQ(MacAwayWatch{}.encode(), watch);
    EXPECT_EQ(MacAwayWatch::decode(watch), MacAwayWatch{});
    // One extra byte still matches but no longer decodes, so a match alone does not mean that the
    // message is well formed.
    EXPECT_TRUE(MacAwayWatch::matches(watch + bytes({0})));
    EXPECT_FALSE(MacAwayWatch::decode(watch + bytes({0})));
    EXPECT_FALSE(MacAwayWatch::decode(bytes({'J', 'X', 'L', 'V', 1, 1})));
    EXPECT_FALSE(MacAwayWatch::decode(bytes({'J', 'X', 'L', 'V', 2, 0})));
    EXPECT_FALSE(MacAwayWatch::matches(bytes({'J', 'X', 'L'})));
    EXPECT_FALSE(MacAway::matches(bytes({'J', 'X', 'L'})));
    EXPECT_FALSE(MacAwayWatch::matches(bytes({'B', 'X', 'L', 'V', 1, 0})));
}

TEST(MacAway, RoundTripsEveryReason) {
    EXPECT_EQ((MacAway{MacAway::Reason::asleep}.encode()), bytes({'B', 'X', 'L', 'V', 1, 2, 0}));
    for (auto reason : MacAway::allReasons) {
        MacAway away{reason};
        EXPECT_EQ(MacAway::decode(away.encode()), away);
    }
    // Raw values 0 and 4 lie just outside the accepted reasons.
    EXPECT_FALSE(MacAway::reasonFromRaw(0));
    EXPECT_FALSE(MacAway::reasonFromRaw(4));
}

TEST(MacAway, Refusals) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The rows differ from the header B X L V, version 1, reason 1, reserved 0 in one respect
    // each.
    const Case cases[] = {
        {"reason 0", bytes({'B', 'X', 'L', 'V', 1, 0, 0})},
        {"reason 4", bytes({'B', 'X', 'L', 'V', 1, 4, 0})},
        {"reserved byte set", bytes({'B', 'X', 'L', 'V', 1, 1, 1})},
        {"version 2", bytes({'B', 'X', 'L', 'V', 2, 1, 0})},
        {"eight bytes", bytes({'B', 'X', 'L', 'V', 1, 1, 0, 0})},
        {"watch magic", bytes({'J', 'X', 'L', 'V', 1, 1, 0})},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(MacAway::decode(c.bytes)) << c.name;
}
