#include <gtest/gtest.h>

#include "DisplayCore/DecodeChain.h"

namespace vellox::display {
namespace {

using Reason = KeyframeRequest::Reason;
using Decision = DecodeChain::Decision;
using Decode = DecodeChain::Decode;
using Discard = DecodeChain::Discard;

constexpr uint64_t ms = 1'000'000;

Decision discardAsking(Reason reason, uint32_t lastGood) {
    return Discard{KeyframeRequest{reason, lastGood}};
}

TEST(DecodeChainTest, PredictedFramesNeedAnUnbrokenChain) {
    DecodeChain chain;
    // Nothing decoded yet: a predicted frame waits for a keyframe.
    EXPECT_EQ(chain.decide(1, false, 0), discardAsking(Reason::frameLost, 0));
    EXPECT_TRUE(chain.awaitingKeyframe());
    EXPECT_EQ(chain.decide(5, true, 10 * ms), Decision{Decode{}});
    EXPECT_FALSE(chain.awaitingKeyframe());
    EXPECT_EQ(chain.decide(6, false, 20 * ms), Decision{Decode{}});
    EXPECT_EQ(chain.decide(7, false, 30 * ms), Decision{Decode{}});

    // Frame 8 lost: 9 is discarded with a request naming 7; 10 within 0.5 s gets no request.
    EXPECT_EQ(chain.decide(9, false, 1'000 * ms), discardAsking(Reason::frameLost, 7));
    EXPECT_EQ(chain.decide(10, false, 1'499 * ms), Decision{Discard{std::nullopt}});
    // The chain stays broken even though 11 follows 10; the throttle opens again at 0.5 s.
    EXPECT_EQ(chain.decide(11, false, 1'500 * ms), discardAsking(Reason::frameLost, 7));
    EXPECT_EQ(chain.discarded(), 4);
    EXPECT_EQ(chain.requestsSent(), 3);
    EXPECT_EQ(chain.decide(12, true, 1'600 * ms), Decision{Decode{}});
    EXPECT_EQ(chain.decide(13, false, 1'700 * ms), Decision{Decode{}});
    EXPECT_EQ(chain.lastDecoded(), 13u);
}

TEST(DecodeChainTest, FrameIDsWrap) {
    DecodeChain chain;
    chain.decide(0xFFFF'FFFF, true, 0);
    EXPECT_EQ(chain.decide(0, false, 1), Decision{Decode{}});
    EXPECT_EQ(chain.decide(1, false, 2), Decision{Decode{}});
}

TEST(DecodeChainTest, StreamStartAndErrors) {
    DecodeChain chain;
    chain.decide(3, true, 0);
    EXPECT_EQ(chain.streamStarted(10), (KeyframeRequest{Reason::streamStart, 0}));
    EXPECT_EQ(chain.lastDecoded(), std::nullopt);
    // Every predicted frame waits for the keyframe; the start's request throttles the next one.
    EXPECT_EQ(chain.decide(4, false, 20), Decision{Discard{std::nullopt}});
    EXPECT_EQ(chain.decide(5, false, 30), Decision{Discard{std::nullopt}});
    // streamStarted itself is never throttled.
    EXPECT_EQ(chain.streamStarted(40), (KeyframeRequest{Reason::streamStart, 0}));
    EXPECT_EQ(chain.requestsSent(), 2);

    chain.decide(6, true, 1'000 * ms);
    EXPECT_EQ(chain.decodeFailed(1'001 * ms), (KeyframeRequest{Reason::decoderError, 6}));
    EXPECT_TRUE(chain.awaitingKeyframe());
    EXPECT_EQ(chain.decide(7, false, 1'002 * ms), Decision{Discard{std::nullopt}});

    // frameLost asks (throttled) but leaves the chain as it is.
    DecodeChain lost;
    lost.decide(1, true, 0);
    EXPECT_EQ(lost.frameLost(5), (KeyframeRequest{Reason::frameLost, 1}));
    EXPECT_EQ(lost.frameLost(6), std::nullopt);
    EXPECT_FALSE(lost.awaitingKeyframe());
    EXPECT_EQ(lost.decide(2, false, 7), Decision{Decode{}});
    // A clock that steps back is not held by the throttle.
    EXPECT_EQ(lost.frameLost(2), (KeyframeRequest{Reason::frameLost, 2}));
}

}  // namespace
}  // namespace vellox::display
