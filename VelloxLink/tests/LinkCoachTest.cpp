/*
 * Drives the coach with made-up readings and clock values, so no test waits for real time. A
 * helper feeds it a stretch of half-second evaluations and collects the times at which it raised
 * tips, and single calls then probe the exact edge. The coach keeps state between calls (start of
 * the bad run, last touch, last event, whether this session was coached), so the order of calls
 * within a test matters. The last test checks how the causes of a reading become a list of tips.
 */
#include "VelloxLink/LinkCoach.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace vellox::link;

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t second = 1'000'000'000;

LinkQualityReading reading(LinkGrade grade, std::vector<LinkCause> causes = {},
                           LinkQualityRoute route = LinkQualityRoute::wifi) {
    LinkQualityReading out;
    out.route = route;
    out.grade = grade;
    out.basis = LinkQualityReading::Basis::ping;
    out.displayMs = 80;
    out.causes = std::move(causes);
    return out;
}

const LinkQualityReading poor = reading(LinkGrade::poor, {LinkCause::highLoss(90)});

// Evaluates every 500 ms over [from, to) and returns the times at which tips were raised.
std::vector<uint64_t> run(LinkCoach& coach, uint64_t from, uint64_t to,
                          const std::optional<LinkQualityReading>& r = poor,
                          bool touching = false) {
    // The coaching itself is dropped and just its time is kept. The end is exclusive, so a test
    // can stop short of a boundary and make the call at the boundary itself: 0 to 10 s evaluates
    // last at 9.5 s.
    std::vector<uint64_t> raised;
    for (uint64_t now = from; now < to; now += 500 * ms) {
        if (coach.evaluate(r, touching, now)) raised.push_back(now);
    }
    return raised;
}

}  // namespace

TEST(LinkCoach, RaisesOnceAfterTenSecondsOfBadReadings) {
    LinkCoach coach;
    EXPECT_EQ(run(coach, 0, 10 * second), std::vector<uint64_t>{});
    auto coaching = coach.evaluate(poor, false, 10 * second);
    ASSERT_TRUE(coaching);
    EXPECT_EQ(coaching->reading, poor);
    EXPECT_EQ(coaching->tips, std::vector<LinkTip>{LinkTip::useCable});
    EXPECT_EQ(coach.badSince, 0u);  // the run goes on
    // The readings stay bad past 610 s, when the ten-minute spacing has run out, so what holds a
    // second coaching back here is that this session already had one.
    EXPECT_EQ(run(coach, 10 * second + 500 * ms, 700 * second), std::vector<uint64_t>{});
}

TEST(LinkCoach, AGoodOrMissingReadingRestartsTheRun) {
    for (const auto& interruption :
         {std::optional<LinkQualityReading>(reading(LinkGrade::good)),
          std::optional<LinkQualityReading>(std::nullopt),
          std::optional(LinkQualityReading::cable()),
          std::optional(reading(LinkGrade::poor, {}, LinkQualityRoute::usb))}) {
        LinkCoach coach;
        // Six seconds of bad readings are too few to raise tips but enough to show whether the run
        // survives the interruption.
        run(coach, 0, 6 * second);
        EXPECT_FALSE(coach.evaluate(interruption, false, 6 * second));
        EXPECT_EQ(coach.badSince, std::nullopt);
        // The new run starts at 6.5 s, so ten seconds are complete at 16.5 s. Had the first six
        // seconds still counted, tips would come at 10 s.
        EXPECT_EQ(run(coach, 6500 * ms, 20 * second), std::vector<uint64_t>{16500 * ms});
    }
}

TEST(LinkCoach, CableAndDirectRoutes) {
    LinkCoach cable;
    EXPECT_EQ(run(cable, 0, 60 * second, reading(LinkGrade::poor, {}, LinkQualityRoute::usb)),
              std::vector<uint64_t>{});
    LinkCoach direct;
    // A fair grade on the direct route counts as bad too, even with no causes listed.
    EXPECT_EQ(run(direct, 0, 11 * second, reading(LinkGrade::fair, {}, LinkQualityRoute::direct)),
              std::vector<uint64_t>{10 * second});
}

TEST(LinkCoach, WaitsForThePenToBeAwayASecond) {
    LinkCoach coach;
    run(coach, 0, 10 * second);
    EXPECT_FALSE(coach.evaluate(poor, true, 10 * second));  // drawing
    // Evaluating with the pen down at 10 s sets the last touch, so this call is one nanosecond
    // short of the second needed.
    EXPECT_FALSE(coach.evaluate(poor, false, 10 * second + 999'999'999));
    EXPECT_TRUE(coach.evaluate(poor, false, 11 * second));

    // A touch noted between evaluations counts the same, and a touch stamped later than now too.
    LinkCoach noted;
    run(noted, 0, 10 * second);
    noted.noteTouch(9800 * ms);
    EXPECT_FALSE(noted.evaluate(poor, false, 10 * second));
    // A touch at 12 s lies ahead of the next evaluation at 11 s and still blocks it. At 13 s it is
    // exactly one second old and tips may come.
    noted.noteTouch(12 * second);
    EXPECT_FALSE(noted.evaluate(poor, false, 11 * second));
    EXPECT_TRUE(noted.evaluate(poor, false, 13 * second));
}

TEST(LinkCoach, TenMinutesBetweenCoachingsAcrossSessions) {
    LinkCoach coach;
    run(coach, 0, 10 * second);
    const uint64_t t = 10 * second;
    ASSERT_TRUE(coach.evaluate(poor, false, t));
    // Gives the last touch a value, so that the check after the new session proves it was cleared.
    coach.noteTouch(t);
    coach.newSession();
    EXPECT_EQ(coach.badSince, std::nullopt);
    EXPECT_FALSE(coach.coachedThisSession);
    EXPECT_EQ(coach.lastTouchAt, std::nullopt);
    // The last event must outlive the session, or reconnecting would bring the same tips back at
    // once.
    EXPECT_EQ(coach.lastEventAt, t);

    // Bad from t + 100 s: long enough, but the spacing holds until t + 600 s.
    EXPECT_EQ(run(coach, t + 100 * second, t + 600 * second), std::vector<uint64_t>{});
    EXPECT_FALSE(coach.evaluate(poor, false, t + 600 * second - 1));
    EXPECT_TRUE(coach.evaluate(poor, false, t + 600 * second));

    // A last event stamped in the future does not hold tips back.
    LinkCoach stepped;
    stepped.lastEventAt = 500 * second;
    EXPECT_EQ(run(stepped, 0, 11 * second), std::vector<uint64_t>{10 * second});
}

TEST(LinkCoach, TipsFollowTheCauses) {
    // Tips keep the order of the causes and appear once: four causes give three tips, because loss
    // and delay both lead to the cable. The weak-link tip depends on the band, since moving to 5
    // GHz helps just when the link is known to be on 2.4 GHz.
    const struct {
        const char* name;
        std::vector<LinkCause> causes;
        std::vector<LinkTip> tips;
    } cases[] = {
        {"no causes", {}, {LinkTip::useCable}},
        {"four causes",
         {LinkCause::noSharedNetwork(), LinkCause::weakLink(RadioBand::ghz2_4, -40),
          LinkCause::highLoss(30), LinkCause::highDelay(25)},
         {LinkTip::joinSameNetworkOrCable, LinkTip::use5GHz, LinkTip::useCable}},
        {"periodic stalls", {LinkCause::periodicStalls(500, 40, 5)}, {LinkTip::cableForZeroDelay}},
        {"weak on 5 GHz", {LinkCause::weakLink(RadioBand::ghz5, -80)}, {LinkTip::useCable}},
        {"weak on an unknown band",
         {LinkCause::periodicStalls(500, 40, 5), LinkCause::weakLink(RadioBand::unknown, -80),
          LinkCause::highDelay(30)},
         {LinkTip::cableForZeroDelay, LinkTip::useCable}},
    };
    for (const auto& c : cases) {
        LinkCoach coach;
        auto r = reading(LinkGrade::fair, c.causes);
        // Builds up the ten bad seconds with the same reading, so the next call is the one that
        // raises tips.
        run(coach, 0, 10 * second, r);
        auto coaching = coach.evaluate(r, false, 10 * second);
        ASSERT_TRUE(coaching) << c.name;
        EXPECT_EQ(coaching->tips, c.tips) << c.name;
    }
}
