/*
 * Follows a link quality reading from pen samples to the iPad's display. The report tests fix the
 * wire format: 24 bytes in version 1, and 26 in version 2, which adds the playout setting. Encoder
 * and decoder both refuse readings that contradict themselves, so most cases change a valid
 * example in one respect and expect nothing back. The sampler tests check how samples and datagram
 * counters become a five-second window with delays, stalls and losses. The last test shows the
 * monitor choosing between a received report and the iPad's own round trip.
 */
#include "VelloxLink/LinkQualityReport.h"
#include "VelloxLink/LinkQualityMonitor.h"
#include "VelloxLink/LinkQualitySampler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vellox::link;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t ms = 1'000'000;
constexpr uint64_t second = 1'000'000'000;

// Matches the byte array below value for value, so a change to one needs the same change to the
// other.
LinkQualityReading goodWifi() {
    LinkQualityReading reading;
    reading.route = LinkQualityRoute::wifi;
    reading.grade = LinkGrade::good;
    reading.basis = LinkQualityReading::Basis::pen;
    reading.displayMs = 7;
    reading.delayP95Ms = 4;
    reading.lossPerMille = 0;
    return reading;
}

// A poor direct reading with every cause, each agreeing with the figures.
LinkQualityReading everyCause() {
    LinkQualityReading reading;
    reading.route = LinkQualityRoute::direct;
    reading.grade = LinkGrade::poor;
    reading.basis = LinkQualityReading::Basis::pen;
    // Several figures sit at the end of their range, such as 9999 ms, 1000 per mille and −127 dBm,
    // so the round trip proves that the limits are accepted while the refusal cases go beyond
    // them. The causes stand in the order the encoder demands.
    reading.displayMs = 9999;
    reading.delayP95Ms = 48;
    reading.lossPerMille = 1000;
    reading.causes = {LinkCause::noSharedNetwork(), LinkCause::periodicStalls(2000, 1000, 1000),
                      LinkCause::weakLink(RadioBand::ghz2_4, -127), LinkCause::highLoss(1000),
                      LinkCause::highDelay(48)};
    return reading;
}

Bytes goodWifiBytes() {
    // After the four letters come version, grade, route, basis, cause flags, band, strength and a
    // reserved byte. From byte 12 on there are six two-byte numbers, low byte first: round trip,
    // delay, loss, then period, length and count of the stalls. Here they are 7, 4 and zeros.
    return {'G', 'X', 'L', 'V', 1, 1, 1, 1, 0, 0, 0, 0, 7, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

void put16(Bytes& bytes, std::size_t at, uint16_t value) {
    // Low byte first, as in the format: 10000 is stored as 0x10, 0x27. Both positions must already
    // exist, because the bytes are overwritten and not added.
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

TEST(LinkQualityReport, EncodesAGoodReading) {
    EXPECT_EQ(LinkQualityReport::encode({goodWifi(), std::nullopt}), goodWifiBytes());

    using Playout = LinkQualityReport::Playout;
    Bytes withPlayout = goodWifiBytes();
    // A playout turns the report into version 2 and appends two bytes, the smoothing and the added
    // delay. 0xFF stands for an added delay that is not known.
    withPlayout[4] = 2;
    withPlayout.insert(withPlayout.end(), {1, 0xFF});
    EXPECT_EQ(LinkQualityReport::encode({goodWifi(), Playout{PenSmoothing::automatic, {}}}),
              withPlayout);
    withPlayout[24] = 0;
    withPlayout[25] = 0;
    EXPECT_EQ(LinkQualityReport::encode({goodWifi(), Playout{PenSmoothing::lowestDelay, 0}}),
              withPlayout);
    withPlayout[24] = 2;
    withPlayout[25] = 60;
    EXPECT_EQ(LinkQualityReport::encode({goodWifi(), Playout{PenSmoothing::smoothest, 60}}),
              withPlayout);

    // Lowest delay goes with an added delay of exactly 0, so unknown and 3 are both refused.
    // Elsewhere 60 is the highest value. The −1 must be caught before it is narrowed to a byte,
    // since it would become 0xFF and read as unknown.
    const Playout refused[] = {{PenSmoothing::lowestDelay, std::nullopt},
                               {PenSmoothing::lowestDelay, 3},
                               {PenSmoothing::automatic, 61},
                               {PenSmoothing::automatic, -1}};
    for (const auto& playout : refused) {
        EXPECT_EQ(LinkQualityReport::encode({goodWifi(), playout}), std::nullopt);
    }
}

TEST(LinkQualityReport, RoundTrips) {
    // Covers the other extreme, a reading whose figures are all absent. Absence has to survive the
    // trip and not come back as 0.
    auto fair = goodWifi();
    fair.grade = LinkGrade::fair;
    fair.basis = LinkQualityReading::Basis::ping;
    fair.displayMs.reset();
    fair.delayP95Ms.reset();
    fair.lossPerMille.reset();
    fair.causes = {LinkCause::weakLink(RadioBand::ghz5, std::nullopt)};
    auto strong = fair;
    // An unknown band is allowed as long as the strength is known, and −1 dBm is the strongest
    // value that can be sent.
    strong.causes = {LinkCause::weakLink(RadioBand::unknown, -1)};
    const LinkQualityReport reports[] = {
        {everyCause(), std::nullopt},
        {everyCause(), LinkQualityReport::Playout{PenSmoothing::smoothest, 17}},
        {fair, LinkQualityReport::Playout{PenSmoothing::automatic, std::nullopt}},
        {strong, std::nullopt},
    };
    for (const auto& report : reports) {
        auto bytes = LinkQualityReport::encode(report);
        ASSERT_TRUE(bytes);
        // The length follows from the playout alone, however many causes the reading has.
        EXPECT_EQ(bytes->size(), report.playout ? 26u : 24u);
        EXPECT_TRUE(LinkQualityReport::matches(*bytes));
        EXPECT_EQ(LinkQualityReport::decode(*bytes), report);
    }
}

TEST(LinkQualityReport, RefusesWhatTheFormatCannotCarry) {
    // Each case breaks one rule of the full example. The strength of −300 dBm is there because
    // cutting it to one byte would give −44, which looks valid, so the range has to be checked on
    // the full number.
    const struct {
        const char* name;
        std::function<void(LinkQualityReading&)> change;
    } cases[] = {
        {"usb route", [](auto& r) { r.route = LinkQualityRoute::usb; }},
        {"cable basis", [](auto& r) { r.basis = LinkQualityReading::Basis::cable; }},
        {"two weak links",
         [](auto& r) { r.causes.push_back(LinkCause::weakLink(RadioBand::ghz5, -80)); }},
        {"delay before loss", [](auto& r) { std::swap(r.causes[3], r.causes[4]); }},
        {"loss cause disagrees", [](auto& r) { r.causes[3] = LinkCause::highLoss(999); }},
        {"delay cause without figure", [](auto& r) { r.delayP95Ms.reset(); }},
        {"strength 0 dBm", [](auto& r) { r.causes[2] = LinkCause::weakLink(RadioBand::ghz5, 0); }},
        {"strength -128 dBm",
         [](auto& r) { r.causes[2] = LinkCause::weakLink(RadioBand::ghz5, -128); }},
        {"strength -300 dBm",
         [](auto& r) { r.causes[2] = LinkCause::weakLink(RadioBand::ghz5, -300); }},
        {"unknown band and strength",
         [](auto& r) { r.causes[2] = LinkCause::weakLink(RadioBand::unknown, std::nullopt); }},
        {"no shared network on wifi", [](auto& r) { r.route = LinkQualityRoute::wifi; }},
        {"good with causes", [](auto& r) { r.grade = LinkGrade::good; }},
        {"round trip 0", [](auto& r) { r.displayMs = 0; }},
        {"round trip 10000", [](auto& r) { r.displayMs = 10000; }},
        {"loss 1001",
         [](auto& r) {
             // Figure and cause are raised together. Changing one alone would be refused for their
             // disagreement and would not test the limit of 1000.
             r.lossPerMille = 1001;
             r.causes[3] = LinkCause::highLoss(1001);
         }},
        {"period 149", [](auto& r) { r.causes[1] = LinkCause::periodicStalls(149, 40, 5); }},
        {"period 70000", [](auto& r) { r.causes[1] = LinkCause::periodicStalls(70000, 40, 5); }},
        {"three stalls", [](auto& r) { r.causes[1] = LinkCause::periodicStalls(500, 40, 3); }},
    };
    // Proves that the unchanged reading can be encoded, so each refusal below comes from its own
    // change.
    ASSERT_TRUE(LinkQualityReport::encode({everyCause(), std::nullopt}));
    for (const auto& c : cases) {
        auto reading = everyCause();
        c.change(reading);
        EXPECT_EQ(LinkQualityReport::encode({reading, std::nullopt}), std::nullopt) << c.name;
    }
}

TEST(LinkQualityReport, DecodeRefusals) {
    // This example has all five cause flags set, so taking a single flag away leaves values behind
    // that no flag explains, and the decoder has to notice.
    const Bytes good = *LinkQualityReport::encode({everyCause(), std::nullopt});
    Bytes v2 = good;
    v2[4] = 2;
    // Automatic smoothing with 5 ms added. Together with the version byte this makes a valid
    // 26-byte report for the playout cases to damage.
    v2.insert(v2.end(), {1, 5});
    ASSERT_TRUE(LinkQualityReport::decode(v2));

    // The flags case keeps the five known bits and adds a sixth, so that the unknown bit is the
    // sole reason for refusal. Length and version are tested against each other both ways, because
    // either alone could be valid.
    const struct {
        const char* name;
        Bytes base;
        std::function<void(Bytes&)> change;
    } cases[] = {
        {"25 bytes", good, [](Bytes& b) { b.push_back(0); }},
        {"23 bytes", good, [](Bytes& b) { b.pop_back(); }},
        {"version 1 in 26 bytes", v2, [](Bytes& b) { b[4] = 1; }},
        {"version 2 in 24 bytes", good, [](Bytes& b) { b[4] = 2; }},
        {"magic", good, [](Bytes& b) { b[0] = 'S'; }},
        {"reserved byte", good, [](Bytes& b) { b[11] = 1; }},
        {"grade 4", good, [](Bytes& b) { b[5] = 4; }},
        {"route 0", good, [](Bytes& b) { b[6] = 0; }},
        {"route 3", good, [](Bytes& b) { b[6] = 3; }},
        {"basis 0", good, [](Bytes& b) { b[7] = 0; }},
        {"flags 32", good, [](Bytes& b) { b[8] = 32 | 0x1F; }},
        {"good with flags", good, [](Bytes& b) { b[5] = 1; }},
        {"display 0", good, [](Bytes& b) { put16(b, 12, 0); }},
        {"display 10000", good, [](Bytes& b) { put16(b, 12, 10000); }},
        {"delay 10000", good, [](Bytes& b) { put16(b, 14, 10000); }},
        {"loss 1001", good, [](Bytes& b) { put16(b, 16, 1001); }},
        {"period 149", good, [](Bytes& b) { put16(b, 18, 149); }},
        {"period 2001", good, [](Bytes& b) { put16(b, 18, 2001); }},
        {"stall 0", good, [](Bytes& b) { put16(b, 20, 0); }},
        {"stall 1001", good, [](Bytes& b) { put16(b, 20, 1001); }},
        {"count 3", good, [](Bytes& b) { put16(b, 22, 3); }},
        {"periodic values without flag", good, [](Bytes& b) { b[8] &= ~0x01; }},
        {"band 4", good, [](Bytes& b) { b[9] = 4; }},
        {"strength +1", good, [](Bytes& b) { b[10] = 1; }},
        {"strength -128", good, [](Bytes& b) { b[10] = 0x80; }},
        {"weak values without flag", good, [](Bytes& b) { b[8] &= ~0x08; }},
        {"no shared network on wifi", good, [](Bytes& b) { b[6] = 1; }},
        {"loss flag without figure", good, [](Bytes& b) { put16(b, 16, 0xFFFF); }},
        {"delay flag without figure", good, [](Bytes& b) { put16(b, 14, 0xFFFF); }},
        {"smoothing 3", v2, [](Bytes& b) { b[24] = 3; }},
        {"added 61", v2, [](Bytes& b) { b[25] = 61; }},
        {"lowest delay with unknown added", v2,
         [](Bytes& b) {
             // 0xFF is accepted with automatic smoothing, so the refusal comes from pairing it
             // with lowest delay, where the added delay is known to be 0.
             b[24] = 0;
             b[25] = 0xFF;
         }},
        {"lowest delay with added 5", v2, [](Bytes& b) { b[24] = 0; }},
    };
    for (const auto& c : cases) {
        Bytes bytes = c.base;
        c.change(bytes);
        EXPECT_EQ(LinkQualityReport::decode(bytes), std::nullopt) << c.name;
    }
    // Empty input must be refused before a byte of it is looked at.
    EXPECT_EQ(LinkQualityReport::decode({}), std::nullopt);
}

TEST(LinkQualityReport, WeakLinkStrengthZeroIsUnknown) {
    Bytes bytes = goodWifiBytes();
    bytes[5] = 2;     // fair
    bytes[8] = 0x08;  // weakLink
    bytes[9] = 2;     // ghz5
    // The strength byte is still 0 from the good example. The cause is kept with its strength left
    // empty and is not reported as 0 dBm.
    auto report = LinkQualityReport::decode(bytes);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->reading.causes,
              std::vector<LinkCause>{LinkCause::weakLink(RadioBand::ghz5, std::nullopt)});
    // With the strength unknown as well, the weak link would say nothing, so the report is
    // refused. Setting the strength to −60 on the next lines makes the same band acceptable.
    bytes[9] = 0;
    EXPECT_EQ(LinkQualityReport::decode(bytes), std::nullopt);
    bytes[10] = static_cast<uint8_t>(-60);
    EXPECT_EQ(LinkQualityReport::decode(bytes)->reading.causes,
              std::vector<LinkCause>{LinkCause::weakLink(RadioBand::unknown, -60)});
}

TEST(LinkQualityReport, MatchesAndSupport) {
    // Four letters are enough to recognise a report, whether or not the rest could be decoded.
    EXPECT_TRUE(LinkQualityReport::matches(Bytes{'G', 'X', 'L', 'V'}));
    EXPECT_FALSE(LinkQualityReport::matches(Bytes{'G', 'X', 'L'}));
    EXPECT_FALSE(LinkQualityReport::matches(Bytes{'S', 'X', 'L', 'V', 1}));
    EXPECT_FALSE(LinkQualityReport::isSupported(std::nullopt));
    EXPECT_FALSE(LinkQualityReport::isSupported(4));
    EXPECT_TRUE(LinkQualityReport::isSupported(5));
    EXPECT_TRUE(LinkQualityReport::isSupported(7));
    // The bits do not follow the order of the causes in a reading: the missing shared network is
    // listed first but has the highest of the five bits.
    EXPECT_EQ(reportBit(LinkCause::Kind::noSharedNetwork), 0x10);
    EXPECT_EQ(reportBit(LinkCause::Kind::weakLink), 0x08);
}

TEST(LinkQualitySampler, StallsAndActiveTime) {
    // A stall is the arrival gap minus the send gap, and it must be more than 15 ms: 40 − 10 = 30
    // counts, 25 − 10 = 15 does not. Pairs sent more than 50 ms apart are treated as a pause, so
    // the third case yields neither a stall nor active time although it arrived 140 ms late.
    const struct {
        const char* name;
        uint64_t sendGap;
        uint64_t arrivalGap;
        uint64_t active;
        std::vector<PenWindow::Stall> stalls;
    } cases[] = {
        {"10 ms sent, 40 ms arrived", 10 * ms, 40 * ms, 10 * ms, {{second, 30 * ms}}},
        {"15 ms late exactly", 10 * ms, 25 * ms, 10 * ms, {}},
        {"60 ms sent", 60 * ms, 200 * ms, 0, {}},
        {"50 ms sent", 50 * ms, 70 * ms, 50 * ms, {{second, 20 * ms}}},
    };
    for (const auto& c : cases) {
        LinkQualitySampler sampler;
        // Send times start at 5 s and arrival times at 1 s. The two clocks need not agree, because
        // gaps are taken within one clock at a time.
        sampler.record(5 * second, 2 * ms, second);
        sampler.record(5 * second + c.sendGap, 3 * ms, second + c.arrivalGap);
        auto window = sampler.penWindow(2 * second, {});
        ASSERT_TRUE(window) << c.name;
        EXPECT_EQ(window->samples, 2);
        EXPECT_EQ(window->activeNanos, c.active) << c.name;
        EXPECT_EQ(window->stalls, c.stalls) << c.name;
    }

    // Sent out of order: skipped. Arrived out of order: active time but no stall.
    LinkQualitySampler sampler;
    // The pair sent at 10 and 5 ms gives nothing. The next pair, 5 to 20 ms, adds 15 ms of active
    // time, but its arrival went back from 100 to 50 ms, so no stall can be measured.
    sampler.record(10 * ms, 0, second);
    sampler.record(5 * ms, 0, second + 100 * ms);
    sampler.record(20 * ms, 0, second + 50 * ms);
    auto window = sampler.penWindow(2 * second, {});
    EXPECT_EQ(window->activeNanos, 15 * ms);
    EXPECT_TRUE(window->stalls.empty());

    // A sample that left the window takes its pair with the next one along: no stall, no time.
    LinkQualitySampler trimmed;
    trimmed.record(0, 0, second);
    trimmed.record(10 * ms, 0, second + 40 * ms);  // a stall of 30 ms after the first
    trimmed.record(20 * ms, 0, second + 50 * ms);
    // Five seconds back from here is 1.02 s, which drops the first sample. The two that remain
    // were sent 10 ms apart and arrived 10 ms apart.
    window = trimmed.penWindow(6 * second + 20 * ms, {});
    ASSERT_TRUE(window);
    EXPECT_EQ(window->samples, 2);
    EXPECT_EQ(window->activeNanos, 10 * ms);
    EXPECT_TRUE(window->stalls.empty());
    // Nor does a reset leave any of it behind.
    trimmed.reset();
    // After the reset this sample has no predecessor. Pairing it with the one sent at 20 ms would
    // wrongly give 10 ms of active time.
    trimmed.record(30 * ms, 0, 7 * second);
    window = trimmed.penWindow(7 * second, {});
    EXPECT_EQ(window->activeNanos, 0u);
    EXPECT_TRUE(window->stalls.empty());

    // An arrival clock that stepped back still lists its stalls by time.
    LinkQualitySampler stepped;
    // Arrival goes back once, from 1200 to 1050 ms, and that pair gives no stall. The other three
    // each arrive 100 ms apart after 10 ms of sending, which makes 90 ms. In order of recording
    // they start at 1000, 1100 and 1050, so the list has to be sorted.
    for (const auto& [sent, arrived] : {std::pair{0 * ms, 1000 * ms},
                                        {10 * ms, 1100 * ms},
                                        {20 * ms, 1200 * ms},
                                        {30 * ms, 1050 * ms},
                                        {40 * ms, 1150 * ms}})
        stepped.record(sent, 0, arrived);
    window = stepped.penWindow(2 * second, {});
    EXPECT_EQ(window->stalls,
              (std::vector<PenWindow::Stall>{
                  {1000 * ms, 90 * ms}, {1050 * ms, 90 * ms}, {1100 * ms, 90 * ms}}));
}

TEST(LinkQualitySampler, DelaysByNearestRank) {
    LinkQualitySampler sampler;
    // Recorded from the largest delay down, so the ranks come out right only if the sampler puts
    // the delays in order itself.
    for (uint64_t i = 20; i >= 1; --i)
        sampler.record(i * ms, i * ms, second + i * ms);
    auto window = sampler.penWindow(2 * second, {});
    ASSERT_TRUE(window);
    // Nearest rank picks a value that was measured: of 20 samples the median is the 10th and the
    // 95th percentile the 19th, with no averaging between neighbours.
    EXPECT_EQ(window->delayMedianNanos, 10 * ms);
    EXPECT_EQ(window->delayP95Nanos, 19 * ms);
    EXPECT_EQ(window->delayWorstNanos, 20 * ms);

    LinkQualitySampler one;
    one.record(0, 7 * ms, second);
    window = one.penWindow(second, {});
    // With a single sample each rank falls on that sample, and there is no pair to give active
    // time.
    EXPECT_EQ(window->delayMedianNanos, 7 * ms);
    EXPECT_EQ(window->delayP95Nanos, 7 * ms);
    EXPECT_EQ(window->activeNanos, 0u);
}

TEST(LinkQualitySampler, KeepsAtMost2048Samples) {
    LinkQualitySampler sampler;
    sampler.record(0, 900 * ms, second);  // the oldest, and the worst
    // Arrivals are 0.1 ms apart, so all the samples span about a fifth of a second. None can leave
    // for age, and just the limit on their number is tested.
    for (uint64_t i = 1; i < 2048; ++i)
        sampler.record(i * ms, ms, second + i * 100'000);
    EXPECT_EQ(sampler.sampleCount(), 2048u);
    sampler.record(2048 * ms, ms, second + 2048 * 100'000);
    EXPECT_EQ(sampler.sampleCount(), 2048u);
    auto window = sampler.penWindow(2 * second, {});
    EXPECT_EQ(window->samples, 2048);
    // The 900 ms delay was in the oldest sample, so a worst value of 1 ms shows that this was the
    // one removed.
    EXPECT_EQ(window->delayWorstNanos, ms);

    // A sample forgotten for room takes its stall with it.
    LinkQualitySampler full;
    full.record(0, 0, second);
    full.record(ms, 0, second + 20 * ms);  // 19 ms late: a stall after the first
    uint64_t arrived = second + 20 * ms;
    // These are sent 1 ms apart and arrive 0.1 ms apart, so they add no stalls. The last of them
    // is the 2049th sample and pushes out the first.
    for (uint64_t i = 2; i <= 2048; ++i)
        full.record(i * ms, 0, arrived += 100'000);
    // The first is gone, so the second's stall pairs it with nothing held.
    EXPECT_TRUE(full.penWindow(2 * second, {})->stalls.empty());
    // Sent 1 ms after the one before and arriving 30 ms after it, which makes a stall of 29 ms
    // stamped with the earlier arrival. The stall list must take on new entries while old ones go.
    full.record(2049 * ms, 0, arrived + 30 * ms);  // and the second goes
    EXPECT_EQ(full.penWindow(2 * second, {})->stalls,
              (std::vector<PenWindow::Stall>{{arrived, 29 * ms}}));
}

TEST(LinkQualitySampler, WindowOfFiveSecondsAndLosses) {
    LinkQualitySampler sampler;
    DatagramFreshness::Counters start;
    // The counters start above zero, as they do partway through a connection, so a window that
    // showed totals instead of differences would fail.
    start.lost = 10;
    start.late = 4;
    start.recoveredLate = 1;
    start.recovered = 6;
    EXPECT_EQ(sampler.penWindow(10 * second, start), std::nullopt);  // no samples, but a snapshot
    EXPECT_EQ(sampler.snapshotCount(), 1u);

    sampler.record(0, ms, 10 * second + ms);
    auto later = start;
    later.lost += 3;
    later.late += 2;
    later.recovered += 4;
    // Against the snapshot at 10 s there are 3 more lost and 2 more late, which makes 5 lost in
    // the window. Recovered grew by 4, and the count of late recoveries did not move.
    auto window = sampler.penWindow(12 * second, later);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->lost, 5u);
    EXPECT_EQ(window->filled, 4u);

    // Counters that went back read as no loss.
    EXPECT_EQ(sampler.penWindow(13 * second, {})->lost, 0u);

    // Past 5 s the sample and the old snapshots are gone.
    EXPECT_EQ(sampler.penWindow(15 * second + ms + 1, later), std::nullopt);
    EXPECT_EQ(sampler.snapshotCount(), 3u);  // 12 s, 13 s and this one
    EXPECT_EQ(sampler.sampleCount(), 0u);

    LinkQualitySampler many;
    // Twelve snapshots within 1.1 s are too young to leave for age, so the limit of eight has to
    // remove the oldest.
    for (uint64_t i = 0; i < 12; ++i)
        many.penWindow(second + i * 100 * ms, {});
    EXPECT_EQ(many.snapshotCount(), 8u);
    many.reset();
    EXPECT_EQ(many.snapshotCount(), 0u);
}

TEST(LinkQualityMonitor, ShowsTheMacsReportWhileFresh) {
    LinkQualityMonitor monitor;
    auto poor = everyCause();
    const LinkQualityReport::Playout playout{PenSmoothing::smoothest, 20};
    monitor.receive({poor, playout}, 100 * second);

    // At exactly five seconds the report still counts. It wins over the 5 ms round trip passed in
    // here, which on its own would be graded excellent.
    EXPECT_EQ(monitor.current(LinkQualityRoute::direct, 5 * ms, 105 * second, false), poor);
    EXPECT_EQ(monitor.playout(105 * second), playout);
    // 5 s and 1 ns later the iPad grades its own round trip.
    auto own = monitor.current(LinkQualityRoute::direct, 5 * ms, 105 * second + 1, true);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->basis, LinkQualityReading::Basis::ping);
    EXPECT_EQ(own->grade, LinkGrade::excellent);
    EXPECT_EQ(monitor.playout(105 * second + 1), std::nullopt);
    // A report stamped after now is not fresh.
    EXPECT_EQ(monitor.playout(99 * second), std::nullopt);

    // A cable outranks the report, although the time given is again within its five seconds.
    EXPECT_EQ(monitor.current(LinkQualityRoute::usb, 5 * ms, 101 * second, false),
              LinkQualityReading::cable());
    // Having no route means there is no link, and the call also clears the monitor, as the
    // comparison with a new one shows. An old report therefore cannot appear on the next link.
    EXPECT_EQ(monitor.current(std::nullopt, 5 * ms, 101 * second, false), std::nullopt);
    EXPECT_EQ(monitor, LinkQualityMonitor{});
    // The time is still within five seconds of the old report, but that is gone, and without a
    // round trip there is nothing to grade.
    EXPECT_EQ(monitor.current(LinkQualityRoute::wifi, std::nullopt, 101 * second, false),
              std::nullopt);
}
