/*
 * Checks how a link reading is graded and how that grade is steadied over time. Small builders
 * make inputs with a known outcome, and the table-driven cases feed them to the stateless
 * LinkQuality::grade, comparing the grade, basis, figures and causes. The tracker tests send runs
 * of such inputs through one LinkQualityTracker, where order matters because each update depends
 * on the reading and history left by the earlier ones. Times are in nanoseconds on the way in and
 * whole milliseconds in the readings.
 */
#include "VelloxLink/LinkQuality.h"
#include "VelloxLink/LinkQualityTracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vellox::link;

namespace {

// Every duration and timestamp below is a nanosecond count, so a bare 400'000 is 0.4 ms.
constexpr uint64_t ms = 1'000'000;
constexpr uint64_t second = 1'000'000'000;

// A pen window big enough for the pen basis, graded excellent unless a case changes it.
PenWindow window(uint64_t p95 = 4 * ms, std::size_t stalls = 0, uint64_t lost = 0,
                 int samples = 1000, uint64_t active = 10 * second) {
    // The defaults make rates easy to read: over 10 active seconds, 3 stalls are 0.3 per second.
    // Loss is a share of received plus lost, so callers lower samples by the number lost: 995 and
    // 5 make 5 per mille.
    PenWindow pen;
    pen.samples = samples;
    pen.activeNanos = active;
    pen.delayMedianNanos = p95 / 2;
    pen.delayP95Nanos = p95;
    pen.delayWorstNanos = p95;
    // Starts fall at 0, 48, 170 and 366 ms, so each gap is 74 ms longer than the one before. With
    // many stalls they run past activeNanos, which is harmless here because the expected grades
    // follow the count over the active time.
    for (std::size_t i = 0; i < stalls; ++i) {
        // Irregular starts so no period is found.
        pen.stalls.push_back({i * i * 37 * ms + i * 11 * ms, 20 * ms});
    }
    pen.lost = lost;
    return pen;
}

// Passing no pen window forces the ping basis, and passing no round trip as well leaves nothing to
// grade. The radio stays at its default, which adds no weak-link cause.
LinkQualityInput wifi(std::optional<PenWindow> pen, std::optional<uint64_t> rtt = 5 * ms) {
    LinkQualityInput input;
    input.route = LinkQualityRoute::wifi;
    input.pen = std::move(pen);
    input.rttNanos = rtt;
    return input;
}

// A ping-basis input whose raw grade is the given one; on 2.4 GHz so bad grades carry a cause.
LinkQualityInput ping(LinkGrade grade, RadioBand band = RadioBand::ghz2_4) {
    // Indexed by the numeric value of the grade, so the enum has to run from excellent at 0 to
    // poor at 3. Each figure sits inside its band: up to 10 ms, up to 25 ms, up to 60 ms, and
    // above that.
    const uint64_t rtt[] = {5 * ms, 20 * ms, 40 * ms, 100 * ms};
    auto input = wifi(std::nullopt, rtt[static_cast<int>(grade)]);
    // At -50 the 2.4 GHz band still counts as weak, while 5 GHz does not, so the band argument
    // decides whether a bad grade has a cause.
    input.radio = RadioReading(band, -50);
    return input;
}

// The first stall starts at 0, so count stalls give count - 1 intervals. The interval runs from
// start to start, whatever the duration.
std::vector<PenWindow::Stall> stallsEvery(uint64_t interval, std::size_t count,
                                          uint64_t duration = 40 * ms) {
    std::vector<PenWindow::Stall> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back({i * interval, duration});
    return out;
}

}  // namespace

// The round trip is rounded to the nearest millisecond, halves going up, and kept within 1 to
// 9999: 1'499'999 ns shows 1 and 1'500'000 shows 2. The pen delay is cut off instead, so 8'999'999
// ns shows 8, with the same upper cap.
TEST(LinkQuality, MillisecondFigures) {
    const struct {
        uint64_t rtt;
        int shown;
    } rtts[] = {{0, 1},
                {400'000, 1},
                {1'499'999, 1},
                {1'500'000, 2},
                {2'400'000, 2},
                {2'500'000, 3},
                {9'999 * ms + 499'999, 9999},
                {20'000 * second, 9999}};
    for (const auto& c : rtts)
        EXPECT_EQ(LinkQuality::displayMilliseconds(c.rtt), c.shown) << c.rtt;
    EXPECT_EQ(LinkQuality::delayMilliseconds(8 * ms + 999'999), 8);
    EXPECT_EQ(LinkQuality::delayMilliseconds(20'000 * second), 9999);

    EXPECT_EQ(label(LinkGrade::excellent), "Excellent");
    EXPECT_EQ(label(LinkGrade::poor), "Poor");
    EXPECT_FALSE(isBad(LinkGrade::good));
    EXPECT_TRUE(isBad(LinkGrade::fair));
    EXPECT_EQ(LinkQualityReading::cable().delayText(), std::nullopt);
    auto reading = *LinkQuality::grade(wifi(std::nullopt, 7 * ms));
    EXPECT_EQ(reading.delayText(), "7 ms");
}

// Upper limits are inclusive, so one nanosecond or one lost sample more moves to the next grade.
// Delay, stall rate and loss are graded separately and the worst one wins: a 15 ms delay alone
// would be good, but 100 lost of 1000 makes the reading poor.
TEST(LinkQuality, GradeBoundaries) {
    const struct {
        const char* name;
        LinkQualityInput input;
        LinkGrade grade;
    } cases[] = {
        {"p95 8 ms", wifi(window(8 * ms)), LinkGrade::excellent},
        {"p95 8 ms + 1", wifi(window(8 * ms + 1)), LinkGrade::good},
        {"p95 20 ms", wifi(window(20 * ms)), LinkGrade::good},
        {"p95 20 ms + 1", wifi(window(20 * ms + 1)), LinkGrade::fair},
        {"p95 45 ms", wifi(window(45 * ms)), LinkGrade::fair},
        {"p95 45 ms + 1", wifi(window(45 * ms + 1)), LinkGrade::poor},
        {"0.2 stalls/s", wifi(window(4 * ms, 2)), LinkGrade::excellent},
        {"0.3 stalls/s", wifi(window(4 * ms, 3)), LinkGrade::good},
        {"1.0 stalls/s", wifi(window(4 * ms, 10)), LinkGrade::good},
        {"1.1 stalls/s", wifi(window(4 * ms, 11)), LinkGrade::fair},
        {"3.0 stalls/s", wifi(window(4 * ms, 30)), LinkGrade::fair},
        {"3.1 stalls/s", wifi(window(4 * ms, 31)), LinkGrade::poor},
        {"loss 5", wifi(window(4 * ms, 0, 5, 995)), LinkGrade::excellent},
        {"loss 6", wifi(window(4 * ms, 0, 6, 994)), LinkGrade::good},
        {"loss 20", wifi(window(4 * ms, 0, 20, 980)), LinkGrade::good},
        {"loss 21", wifi(window(4 * ms, 0, 21, 979)), LinkGrade::fair},
        {"loss 50", wifi(window(4 * ms, 0, 50, 950)), LinkGrade::fair},
        {"loss 51", wifi(window(4 * ms, 0, 51, 949)), LinkGrade::poor},
        {"good delay, poor loss", wifi(window(15 * ms, 0, 100, 900)), LinkGrade::poor},
        {"rtt 10 ms", wifi(std::nullopt, 10 * ms), LinkGrade::excellent},
        {"rtt 10 ms + 1", wifi(std::nullopt, 10 * ms + 1), LinkGrade::good},
        {"rtt 25 ms", wifi(std::nullopt, 25 * ms), LinkGrade::good},
        {"rtt 60 ms", wifi(std::nullopt, 60 * ms), LinkGrade::fair},
        {"rtt 60 ms + 1", wifi(std::nullopt, 60 * ms + 1), LinkGrade::poor},
    };
    for (const auto& c : cases) {
        auto reading = LinkQuality::grade(c.input);
        // Stops the test before an empty optional is dereferenced on the next line; the cases
        // after it are then not run.
        ASSERT_TRUE(reading) << c.name;
        EXPECT_EQ(reading->grade, c.grade) << c.name;
    }
}

// Each of the two windows misses just one requirement: the first has 119 samples over ample time,
// the second has ample samples but one nanosecond less than half a second of activity.
TEST(LinkQuality, BasisAndFigures) {
    // A small window falls back to the round trip, and without one there is nothing to grade.
    for (const auto& pen : {window(50 * ms, 0, 0, 119), window(50 * ms, 0, 0, 1000, 499'999'999)}) {
        auto reading = LinkQuality::grade(wifi(pen, 7 * ms));
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->basis, LinkQualityReading::Basis::ping);
        // The 50 ms pen delay would grade as poor, so excellent shows that only the 7 ms round
        // trip was used.
        EXPECT_EQ(reading->grade, LinkGrade::excellent);
        EXPECT_EQ(reading->delayP95Ms, std::nullopt);
        EXPECT_EQ(reading->lossPerMille, std::nullopt);
        EXPECT_EQ(LinkQuality::grade(wifi(pen, std::nullopt)), std::nullopt);
    }
    auto pen = LinkQuality::grade(wifi(window(12 * ms + 999'999, 0, 3, 997), 7 * ms));
    ASSERT_TRUE(pen);
    EXPECT_EQ(pen->basis, LinkQualityReading::Basis::pen);
    // The displayed figure is the round trip even on the pen basis; the pen's 12'999'999 ns goes
    // to delayP95Ms, cut to 12.
    EXPECT_EQ(pen->displayMs, 7);
    EXPECT_EQ(pen->delayP95Ms, 12);
    EXPECT_EQ(pen->lossPerMille, 3);
    // Without a round trip the pen basis still grades, with no figure to show.
    EXPECT_EQ(LinkQuality::grade(wifi(window(), std::nullopt))->displayMs, std::nullopt);

    // The cable is the cable, whatever else the input holds.
    auto cable = wifi(window(100 * ms, 40, 300), 200 * ms);
    // Everything else here would grade as poor or add a cause, and the comparison with cable()
    // covers the whole reading, so no figure or cause may leak through.
    cable.route = LinkQualityRoute::usb;
    cable.radio = RadioReading(RadioBand::ghz2_4, -90);
    EXPECT_EQ(LinkQuality::grade(cable), LinkQualityReading::cable());
    EXPECT_EQ(LinkQualityReading::cable().basis, LinkQualityReading::Basis::cable);
}

// Only -127 to -1 is kept as a strength. Zero, positive values and -128 become unknown, which on 5
// GHz means no weak-link cause.
TEST(LinkQuality, RadioStrengthOutsideRangeIsUnknown) {
    EXPECT_EQ(RadioReading(RadioBand::ghz5, 0).rssiDBm, std::nullopt);
    EXPECT_EQ(RadioReading(RadioBand::ghz5, -128).rssiDBm, std::nullopt);
    EXPECT_EQ(RadioReading(RadioBand::ghz5, 12).rssiDBm, std::nullopt);
    EXPECT_EQ(RadioReading(RadioBand::ghz5, -127).rssiDBm, -127);
    EXPECT_EQ(RadioReading(RadioBand::ghz5, -1).rssiDBm, -1);
}

// A 40 ms round trip grades as fair, the mildest grade that lists causes. The 2.4 GHz band counts
// as weak at any strength shown, while 5 GHz needs a known strength below -70.
TEST(LinkQuality, CausesOfABadReading) {
    const struct {
        const char* name;
        RadioReading radio;
        bool weak;
    } radios[] = {
        {"2.4 GHz strong", RadioReading(RadioBand::ghz2_4, -40), true},
        {"5 GHz at -70", RadioReading(RadioBand::ghz5, -70), false},
        {"5 GHz at -71", RadioReading(RadioBand::ghz5, -71), true},
        {"5 GHz unknown", RadioReading(RadioBand::ghz5, std::nullopt), false},
        {"unknown band weak", RadioReading(RadioBand::unknown, -80), true},
    };
    for (const auto& c : radios) {
        auto input = wifi(std::nullopt, 40 * ms);
        input.radio = c.radio;
        auto reading = *LinkQuality::grade(input);
        std::vector<LinkCause> expected;
        if (c.weak) expected.push_back(LinkCause::weakLink(c.radio.band, c.radio.rssiDBm));
        EXPECT_EQ(reading.causes, expected) << c.name;
    }

    // Peer-to-peer the iPad did not ask for: a cause only when the grade is bad.
    auto direct = wifi(std::nullopt, 40 * ms);
    direct.route = LinkQualityRoute::direct;
    direct.radio = RadioReading(RadioBand::ghz2_4, -40);
    auto fair = *LinkQuality::grade(direct);
    // The second cause is the weak link from the 2.4 GHz band. The size is asserted first because
    // the next line indexes into the list.
    ASSERT_EQ(fair.causes.size(), 2u);
    EXPECT_EQ(fair.causes[0], LinkCause::noSharedNetwork());
    // At 20 ms the grade is good, so both causes vanish although the route and radio are
    // unchanged.
    direct.rttNanos = 20 * ms;
    EXPECT_TRUE(LinkQuality::grade(direct)->causes.empty());
    direct.rttNanos = 40 * ms;
    // Choosing peer-to-peer removes only the missing-network cause; the weak link remains.
    direct.peerToPeerChosen = true;
    EXPECT_EQ(LinkQuality::grade(direct)->causes,
              std::vector<LinkCause>{LinkCause::weakLink(RadioBand::ghz2_4, -40)});

    // Every cause at once, listed in kind order.
    auto pen = window(30 * ms + 500'000, 0, 40, 960);
    // Five stalls in 10 seconds are 0.5 per second, which is only good. The fair grade comes from
    // the 30.5 ms delay and the 40 per mille loss, yet the regular spacing is still named as a
    // cause.
    pen.stalls = stallsEvery(500 * ms, 5);
    auto all = wifi(pen, 40 * ms);
    all.route = LinkQualityRoute::direct;
    all.radio = RadioReading(RadioBand::ghz5, -75);
    auto reading = *LinkQuality::grade(all);
    EXPECT_EQ(reading.grade, LinkGrade::fair);
    const std::vector<LinkCause> expected = {LinkCause::noSharedNetwork(),
                                             LinkCause::periodicStalls(500, 40, 5),
                                             LinkCause::weakLink(RadioBand::ghz5, -75),
                                             LinkCause::highLoss(40), LinkCause::highDelay(30)};
    EXPECT_EQ(reading.causes, expected);

    // On the ping basis the pen window is not looked at.
    auto small = pen;
    // With 100 samples the window is too small, so its stalls, loss and delay add no causes, and
    // wifi() sets no radio to blame.
    small.samples = 100;
    auto pingOnly = *LinkQuality::grade(wifi(small, 40 * ms));
    EXPECT_EQ(pingOnly.basis, LinkQualityReading::Basis::ping);
    EXPECT_TRUE(pingOnly.causes.empty());
}

// The raw numbers run from 0 to 4 and also set the order in which causes are listed, so reordering
// the kinds changes both. A number past the end gives nullopt.
TEST(LinkQuality, CauseKinds) {
    EXPECT_EQ(LinkCause::noSharedNetwork().kind(), LinkCause::Kind::noSharedNetwork);
    EXPECT_EQ(LinkCause::highDelay(1).kind(), LinkCause::Kind::highDelay);
    EXPECT_EQ(LinkCause::weakLink(RadioBand::ghz5, {}).kind(), LinkCause::Kind::weakLink);
    EXPECT_EQ(LinkCause::kindFromRaw(1), LinkCause::Kind::periodicStalls);
    EXPECT_EQ(LinkCause::kindFromRaw(4), LinkCause::Kind::highDelay);
    EXPECT_EQ(LinkCause::kindFromRaw(5), std::nullopt);
}

// A period needs at least three usable start-to-start intervals, so three stalls are too few.
// Intervals may be whole multiples of the period: stalls every 3000 ms are reported as 1500.
// Durations are rounded to the nearest millisecond and capped at 1000. The last figure counts all
// the stalls, including one after a gap that was left out.
TEST(LinkQuality, PeriodicStalls) {
    using Stalls = std::vector<PenWindow::Stall>;
    Stalls withLongGap = stallsEvery(500 * ms, 4);
    withLongGap.push_back(
        {withLongGap.back().at + 2600 * ms, 40 * ms});  // five periods: not counted
    // Starts become 0, 500, 500 and 1500 ms; the zero interval is dropped, leaving 500 and 1000.
    Stalls repeatedStart = stallsEvery(500 * ms, 4);
    repeatedStart[2].at = repeatedStart[1].at;  // two intervals left
    Stalls shortStalls = stallsEvery(500 * ms, 5, 1'499'999);
    Stalls roundedStalls = stallsEvery(500 * ms, 5, 2'500'000);
    // Each stall outlasts the 2 s to the next start, so this also shows that overlap does not
    // disturb the period.
    Stalls longStalls = stallsEvery(2000 * ms, 5, 3 * second);
    // The gaps are 480, 530 and 490 ms, which average 500.
    Stalls jitter = {{0, 40 * ms}, {480 * ms, 40 * ms}, {1010 * ms, 40 * ms}, {1500 * ms, 40 * ms}};
    // Two short gaps (no whole period) and two that do not agree on one.
    Stalls irregular = {{0, 40 * ms},
                        {100 * ms, 40 * ms},
                        {210 * ms, 40 * ms},
                        {1210 * ms, 40 * ms},
                        {3110 * ms, 40 * ms}};
    const struct {
        const char* name;
        Stalls stalls;
        std::optional<LinkCause> cause;
    } cases[] = {
        {"every 500 ms", stallsEvery(500 * ms, 5), LinkCause::periodicStalls(500, 40, 5)},
        {"every 100 ms", stallsEvery(100 * ms, 8), std::nullopt},
        {"every 3000 ms", stallsEvery(3000 * ms, 4), LinkCause::periodicStalls(1500, 40, 4)},
        {"three stalls", stallsEvery(500 * ms, 3), std::nullopt},
        {"a gap of five periods", withLongGap, LinkCause::periodicStalls(500, 40, 5)},
        {"repeated start", repeatedStart, std::nullopt},
        {"stalls under 1.5 ms", shortStalls, LinkCause::periodicStalls(500, 1, 5)},
        {"stalls of 2.5 ms", roundedStalls, LinkCause::periodicStalls(500, 3, 5)},
        {"stalls of 3 s", longStalls, LinkCause::periodicStalls(2000, 1000, 5)},
        {"jittered", jitter, LinkCause::periodicStalls(500, 40, 4)},
        {"irregular", irregular, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinkQuality::Periodicity::detect(c.stalls), c.cause) << c.name;
    }
    // The reported count stops at 1000 even though 1500 stalls went in.
    EXPECT_EQ(std::get<LinkCause::PeriodicStalls>(
                  LinkQuality::Periodicity::detect(stallsEvery(200 * ms, 1500))->value)
                  .count,
              1000);
}

// Two worse readings in a row are needed to drop and three better ones to rise, and the shown
// grade moves to the mildest change they support. After good, the run poor, fair drops to fair;
// after poor, the run excellent, excellent, good rises to good.
TEST(LinkQualityTracker, Hysteresis) {
    using G = LinkGrade;
    const struct {
        const char* name;
        std::vector<G> raw;
        std::vector<G> shown;
    } cases[] = {
        {"first reading as it is", {G::poor}, {G::poor}},
        {"one worse keeps, two drop to the better of them",
         {G::good, G::poor, G::fair},
         {G::good, G::good, G::fair}},
        {"three better rise to the worst of them",
         {G::poor, G::excellent, G::excellent, G::good},
         {G::poor, G::poor, G::poor, G::good}},
        {"an equal reading clears the history",
         {G::good, G::poor, G::good, G::poor, G::poor},
         {G::good, G::good, G::good, G::good, G::poor}},
        {"a worse reading clears the better history",
         {G::fair, G::excellent, G::excellent, G::poor, G::excellent},
         {G::fair, G::fair, G::fair, G::fair, G::fair}},
    };
    for (const auto& c : cases) {
        // A new tracker for each case, since history left from the previous one would count
        // towards the next change.
        LinkQualityTracker tracker;
        for (std::size_t i = 0; i < c.raw.size(); ++i) {
            auto reading = tracker.update(ping(c.raw[i]));
            ASSERT_TRUE(reading) << c.name;
            EXPECT_EQ(reading->grade, c.shown[i]) << c.name << " step " << i;
            EXPECT_EQ(tracker.reading, reading);
        }
    }
}

// An input that cannot be graded on an unchanged route is skipped: it neither counts towards a
// change nor breaks a run. The poor readings on both sides of it therefore still make two in a
// row, and the last update drops the grade.
TEST(LinkQualityTracker, NothingToGradeKeepsTheReadingAndHistory) {
    LinkQualityTracker tracker;
    tracker.update(ping(LinkGrade::good));
    tracker.update(ping(LinkGrade::poor));
    ASSERT_EQ(tracker.worse.size(), 1u);
    auto kept = tracker.update(wifi(window(4 * ms, 0, 0, 119), std::nullopt));
    EXPECT_EQ(kept->grade, LinkGrade::good);
    EXPECT_EQ(tracker.worse.size(), 1u);
    EXPECT_EQ(tracker.update(ping(LinkGrade::poor))->grade, LinkGrade::poor);

    LinkQualityTracker fresh;
    EXPECT_EQ(fresh.update(wifi(std::nullopt, std::nullopt)), std::nullopt);
}

TEST(LinkQualityTracker, RouteChangeStartsAfresh) {
    LinkQualityTracker tracker;
    tracker.update(ping(LinkGrade::excellent));
    tracker.update(ping(LinkGrade::poor));  // one worse reading waiting
    auto direct = ping(LinkGrade::poor);
    direct.route = LinkQualityRoute::direct;
    direct.peerToPeerChosen = true;
    auto reading = tracker.update(direct);
    EXPECT_EQ(reading->grade, LinkGrade::poor);  // taken as it is
    EXPECT_TRUE(tracker.worse.empty());

    // An input left at its defaults reads as the cable, without a pen window or round trip.
    LinkQualityInput cable;
    EXPECT_EQ(tracker.update(cable), LinkQualityReading::cable());
    // A route change with nothing to grade forgets the old reading.
    tracker.update(ping(LinkGrade::good));
    auto nothing = wifi(std::nullopt, std::nullopt);
    // On the same route this input would have kept the good reading; the new route makes it return
    // nothing.
    nothing.route = LinkQualityRoute::direct;
    EXPECT_EQ(tracker.update(nothing), std::nullopt);

    tracker.update(ping(LinkGrade::fair));
    tracker.reset();
    // Compares the whole tracker with a new one, so state that takes part in the comparison must
    // also be cleared by reset().
    EXPECT_EQ(tracker, LinkQualityTracker{});
}

TEST(LinkQualityTracker, HeldBadGradeKeepsItsLastCauses) {
    LinkQualityTracker tracker;
    const auto weak = std::vector<LinkCause>{LinkCause::weakLink(RadioBand::ghz2_4, -50)};
    EXPECT_EQ(tracker.update(ping(LinkGrade::fair))->causes, weak);
    // The raw reading is excellent (no causes) but the fair grade is held.
    auto held = tracker.update(ping(LinkGrade::excellent, RadioBand::ghz5));
    // One better reading is not enough to rise, and without the kept causes a fair grade would be
    // shown with no explanation.
    EXPECT_EQ(held->grade, LinkGrade::fair);
    EXPECT_EQ(held->causes, weak);
    EXPECT_EQ(held->basis, LinkQualityReading::Basis::ping);
    EXPECT_EQ(held->displayMs, 5);  // the figures are the raw reading's
    held = tracker.update(ping(LinkGrade::good, RadioBand::ghz5));
    EXPECT_EQ(held->causes, weak);
    // This is the third better reading in a row. The run was excellent, good, excellent, so the
    // grade rises to good, the worst of them, and a good grade carries no causes.
    auto risen = tracker.update(ping(LinkGrade::excellent, RadioBand::ghz5));
    EXPECT_EQ(risen->grade, LinkGrade::good);
    EXPECT_TRUE(risen->causes.empty());
    EXPECT_TRUE(tracker.lastBadCauses.empty());

    // A dropped grade names the raw reading's own causes.
    tracker.update(ping(LinkGrade::poor));
    // The tracker stood at good, so the first poor reading only waited and this second one drops
    // the grade. The remembered causes were already empty, so these come from the 2.4 GHz input
    // itself.
    auto dropped = tracker.update(ping(LinkGrade::poor));
    EXPECT_EQ(dropped->grade, LinkGrade::poor);
    EXPECT_EQ(dropped->causes, weak);
}
