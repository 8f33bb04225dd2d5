/*
 * Checks how clock offsets are measured from ping/pong exchanges and then used to compare instants
 * taken on two devices. The first tests pin the raw codes, the clock of each timestamp point and
 * the offset arithmetic, including its refusals. The trace tests then record instants and ask for
 * intervals, either on one clock or across two with an estimate. The last check joins both halves
 * by feeding a measured estimate into a trace. Many cases sit at the edge of the signed 64-bit
 * range, where a careless sum or difference would overflow.
 */
#include "TabletProtocol/ClockOffsetEstimate.h"
#include "TabletProtocol/TimestampTrace.h"
#include "TabletProtocol/WireError.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>
#include <string>

using namespace vellox::protocol;
using P = TimestampPoint;

namespace {

// 2^63 is the first instant that does not fit in a signed 64-bit integer, so top - 1 is the
// largest one an exchange accepts.
constexpr uint64_t top = uint64_t{1} << 63;
constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();

std::optional<WireError> pingPongFailure(ClockDomain local, ClockDomain remote, uint64_t t1,
                                         uint64_t t2, uint64_t t3, uint64_t t4) {
    try {
        // The estimate is dropped on purpose, as only the refusal matters to this helper; the
        // values are checked in the FromPingPong test.
        ClockOffsetEstimate::fromPingPong(local, remote, t1, t2, t3, t4);
        return std::nullopt;
    } catch (const WireError& error) {
        return error;
    }
}

// Builds an estimate directly, without an exchange, so that trace tests can use offsets such as
// int64Min. The round trip is set to twice the uncertainty to keep the two fields consistent.
ClockOffsetEstimate estimate(ClockDomain local, ClockDomain remote, int64_t offset,
                             uint64_t uncertainty) {
    return {local, remote, offset, uncertainty, MeasuredInterval::roundTrip(2 * uncertainty)};
}

}  // namespace

TEST(ClockDomains, PointsClocksAndLabels) {
    EXPECT_EQ(clockDomainFromRaw(1), ClockDomain::iPad);
    EXPECT_EQ(clockDomainFromRaw(2), ClockDomain::mac);
    EXPECT_FALSE(clockDomainFromRaw(0));
    EXPECT_FALSE(clockDomainFromRaw(3));

    int named = 0;
    // Walks all 256 byte values, so a code accepted by mistake is caught as well as one that is
    // missing. The counter is an int because a uint8_t would wrap from 255 to 0 and never end the
    // loop. The two ranges hold 5 and 8 codes, which gives the 13 expected below.
    for (int raw = 0; raw < 256; ++raw) {
        auto point = timestampPointFromRaw(static_cast<uint8_t>(raw));
        bool expected = (raw >= 1 && raw <= 5) || (raw >= 16 && raw <= 23);
        EXPECT_EQ(point.has_value(), expected) << raw;
        named += point ? 1 : 0;
    }
    EXPECT_EQ(named, 13);

    std::set<std::string> macPoints;
    std::set<std::string> labels;
    for (P point : allTimestampPoints) {
        if (clock(point) == ClockDomain::mac) macPoints.insert(label(point));
        labels.insert(label(point));
    }
    EXPECT_EQ(macPoints, (std::set<std::string>{"receive", "post", "screen capture", "encode start",
                                                "encode end", "video send"}));
    // The set drops duplicates, so a size of 13 also shows that no two points share a label.
    EXPECT_EQ(labels.size(), 13u);
    EXPECT_STREQ(label(P::penCapture), "capture");
    EXPECT_STREQ(label(P::videoReceive), "video receive");
}

TEST(ClockOffsetEstimate, FromPingPong) {
    const auto iPad = ClockDomain::iPad;
    const auto mac = ClockDomain::mac;
    // t1 and t4 are read on the local clock, t2 and t3 on the remote one. The two differences are
    // t2 - t1 = 4000 and t3 - t4 = 3800, and their mean is the offset, 3900. The round trip leaves
    // out the time the responder held the ping: 300 - 100 = 200, half of which is the uncertainty.
    // A positive offset means that the remote clock reads ahead.
    auto e = ClockOffsetEstimate::fromPingPong(iPad, mac, 1000, 5000, 5100, 1300);
    EXPECT_EQ(e, (ClockOffsetEstimate{iPad, mac, 3900, 100, MeasuredInterval::roundTrip(200)}));

    // Odd round trip: the uncertainty rounds up; X = 4000, Y = 3799.
    e = ClockOffsetEstimate::fromPingPong(iPad, mac, 1000, 5000, 5100, 1301);
    EXPECT_EQ(e, (ClockOffsetEstimate{iPad, mac, 3899, 101, MeasuredInterval::roundTrip(201)}));

    // The remote clock behind the local one: a negative offset. X = -900, Y = -1100.
    e = ClockOffsetEstimate::fromPingPong(mac, iPad, 1000, 100, 150, 1250);
    EXPECT_EQ(e.offsetNanoseconds, -1000);
    EXPECT_EQ(e.roundTrip, MeasuredInterval::roundTrip(200));
    EXPECT_EQ(e.local, mac);

    // X = 1, Y = -2: halves toward zero, one nanosecond off the exact -0.5.
    e = ClockOffsetEstimate::fromPingPong(iPad, mac, 10, 11, 11, 13);
    EXPECT_EQ(e.offsetNanoseconds, -1);
    EXPECT_EQ(e.uncertaintyNanoseconds, 2);

    // The widest exchanges the instants allow: halving never forms the overflowing sum.
    e = ClockOffsetEstimate::fromPingPong(iPad, mac, 0, top - 1, top - 1, 0);
    EXPECT_EQ(e.offsetNanoseconds, int64Max);
    EXPECT_EQ(e.roundTrip, MeasuredInterval::roundTrip(0));
    e = ClockOffsetEstimate::fromPingPong(iPad, mac, top - 1, 0, 0, top - 1);
    EXPECT_EQ(e.offsetNanoseconds, -int64Max);
    // The differences are 0 and -(2^63 - 1), whose mean rounds toward zero. The round trip is odd,
    // so its half rounds up to 2^62, which is top / 2.
    e = ClockOffsetEstimate::fromPingPong(iPad, mac, 0, 0, 0, top - 1);
    EXPECT_EQ(e.offsetNanoseconds, -(int64Max / 2));
    EXPECT_EQ(e.uncertaintyNanoseconds, top / 2);
    EXPECT_EQ(e.roundTrip, MeasuredInterval::roundTrip(top - 1));
}

TEST(ClockOffsetEstimate, Refusals) {
    const auto iPad = ClockDomain::iPad;
    const auto mac = ClockDomain::mac;
    const WireError sameClock(WireError::Inconsistent{"a clock offset needs two different clocks"});
    const WireError instant(WireError::ValueOutOfRange{"instant"});
    const WireError backwards(WireError::Inconsistent{"ping/pong instants run backwards"});
    const WireError held(
        WireError::Inconsistent{"responder held the ping longer than the round trip"});
    struct Case {
        const char* name;
        ClockDomain local, remote;
        uint64_t t1, t2, t3, t4;
        std::optional<WireError> error;
    };
    // Several rows break more than one rule to pin the order of the checks: different clocks
    // first, then the range of the instants, then their order. The hold time is t3 - t2 and the
    // time waited is t4 - t1, so 400 against 300 is refused, while 300 against 300 is accepted and
    // leaves a round trip of zero.
    const Case cases[] = {
        {"same clock", iPad, iPad, 1000, 5000, 5100, 1300, sameClock},
        {"same clock first", mac, mac, 1300, 5100, 5000, top, sameClock},
        {"t1 at 2^63", iPad, mac, top, top, top, top, instant},
        {"t3 at 2^63", iPad, mac, 1, 2, top, 4, instant},
        {"range before order", iPad, mac, 9, 5, 4, top, instant},
        {"pong before ping", iPad, mac, 1000, 5000, 5100, 999, backwards},
        {"pong sent before ping received", iPad, mac, 1000, 5000, 4999, 1300, backwards},
        {"held 400 of 300", iPad, mac, 1000, 5000, 5400, 1300, held},
        {"held all of it", iPad, mac, 1000, 5000, 5300, 1300, std::nullopt},
        {"zero round trip", mac, iPad, 7, 7, 7, 7, std::nullopt},
        {"largest instants", iPad, mac, top - 1, top - 1, top - 1, top - 1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pingPongFailure(c.local, c.remote, c.t1, c.t2, c.t3, c.t4), c.error) << c.name;
    }
}

TEST(TimestampTrace, SameClockIntervals) {
    TimestampTrace trace;
    EXPECT_EQ(trace, TimestampTrace());
    trace.record(P::screenCapture, {100});
    trace.record(P::encodeEnd, {250});
    EXPECT_EQ(trace.sameClockInterval(P::screenCapture, P::encodeEnd),
              MeasuredInterval::sameClock(150));
    // Asking for the interval backwards on one clock gives nothing instead of -150, unlike a
    // cross-clock interval, which may be negative.
    EXPECT_EQ(trace.sameClockInterval(P::encodeEnd, P::screenCapture), std::nullopt);
    EXPECT_EQ(trace.sameClockInterval(P::screenCapture, P::screenCapture),
              MeasuredInterval::sameClock(0));
    EXPECT_EQ(trace.sameClockInterval(P::screenCapture, P::videoSend), std::nullopt);  // missing
    trace.record(P::present, {300});
    EXPECT_EQ(trace.sameClockInterval(P::screenCapture, P::present), std::nullopt);  // two clocks

    // Recording twice keeps only the second instant.
    trace.record(P::encodeEnd, {400});
    EXPECT_EQ(trace.instant(P::encodeEnd), MonotonicInstant{400});
    EXPECT_EQ(trace.sameClockInterval(P::screenCapture, P::encodeEnd),
              MeasuredInterval::sameClock(300));
    EXPECT_EQ(trace.instant(P::penCapture), std::nullopt);

    // Equality depends on the final instants alone: this trace records its points in another order
    // and never held the 250 that the first one overwrote, yet ends up equal.
    TimestampTrace other;
    other.record(P::encodeEnd, {400});
    other.record(P::present, {300});
    EXPECT_NE(trace, other);
    other.record(P::screenCapture, {100});
    EXPECT_EQ(trace, other);
}

TEST(TimestampTrace, CrossClockIntervals) {
    const auto iPad = ClockDomain::iPad;
    const auto mac = ClockDomain::mac;
    TimestampTrace trace;
    trace.record(P::videoSend, {1000});    // Mac
    trace.record(P::videoReceive, {900});  // iPad
    // Recording accepts this instant; it is the interval that comes back empty, because the
    // cross-clock arithmetic is signed.
    trace.record(P::encodeStart, {top});   // Mac, not representable as signed
    trace.record(P::inputSend, {5});       // iPad
    trace.record(P::decodeStart, {5000});  // iPad

    struct Case {
        const char* name;
        P from, to;
        ClockOffsetEstimate estimate;
        std::optional<MeasuredInterval> expected;
    };
    // The expected values follow from moving the remote end onto the local clock by subtracting
    // the offset. In the first row the Mac's 1000 becomes 600, and 900 - 600 is 300; with the Mac
    // as local, the iPad's 900 becomes 1300, and 1300 - 1000 is again 300. The largest difference
    // turns 1000 into int64Max and then subtracts 5. In the last row 1000 - int64Max still fits,
    // but taking away 5000 more does not, so the result is empty.
    const Case cases[] = {
        {"Mac to iPad, iPad local", P::videoSend, P::videoReceive, estimate(iPad, mac, 400, 30),
         MeasuredInterval::crossClock(300, 30)},
        {"negative result kept", P::videoSend, P::videoReceive, estimate(iPad, mac, -100, 30),
         MeasuredInterval::crossClock(-200, 30)},
        {"Mac local, the iPad end moves", P::videoSend, P::videoReceive,
         estimate(mac, iPad, -400, 7), MeasuredInterval::crossClock(300, 7)},
        {"iPad to Mac", P::videoReceive, P::videoSend, estimate(iPad, mac, 400, 30),
         MeasuredInterval::crossClock(-300, 30)},
        {"same clock ignores the estimate", P::videoReceive, P::videoReceive,
         estimate(mac, mac, 1, 1), MeasuredInterval::sameClock(0)},
        {"equal domains join nothing", P::videoSend, P::videoReceive, estimate(iPad, iPad, 0, 0),
         std::nullopt},
        {"equal Mac domains join nothing", P::videoSend, P::videoReceive, estimate(mac, mac, 0, 0),
         std::nullopt},
        {"missing end", P::videoSend, P::present, estimate(iPad, mac, 0, 0), std::nullopt},
        {"remote end at 2^63", P::inputSend, P::encodeStart, estimate(iPad, mac, 0, 0),
         std::nullopt},
        {"local end at 2^63", P::encodeStart, P::inputSend, estimate(mac, iPad, 0, 0),
         std::nullopt},
        {"largest difference", P::inputSend, P::videoSend, estimate(iPad, mac, int64Min + 1001, 0),
         MeasuredInterval::crossClock(int64Max - 5, 0)},
        {"conversion overflows", P::videoSend, P::videoReceive, estimate(iPad, mac, int64Min, 0),
         std::nullopt},
        {"difference overflows", P::decodeStart, P::videoSend, estimate(iPad, mac, int64Max, 0),
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trace.interval(c.from, c.to, c.estimate), c.expected) << c.name;

    // The full path: an estimate from a ping/pong exchange corrects a frame's delivery.
    auto measured = ClockOffsetEstimate::fromPingPong(iPad, mac, 1000, 5000, 5100, 1300);
    TimestampTrace frame;
    frame.record(P::videoSend, {10'000});
    frame.record(P::present, {6'500});
    EXPECT_EQ(frame.interval(P::videoSend, P::present, measured),
              MeasuredInterval::crossClock(400, 100));
}
