/*
 * Checks how a receiver status turns into a diagnostics tick for one second and into the text rows
 * a person reads. The tests build a status by hand, change a few fields, pass it to static
 * functions and compare the results; times and pen arrivals are plain arguments, so the figures
 * can be worked out on paper. Tick and rows treat the same status differently: a negative failure
 * count becomes 0 in a tick but stays as it is in a row. Frame rate readings go from their feed
 * into summary rows, and target app names are cleaned before they reach a label.
 */
#include "VelloxCompanionCore/DiagnosticsFeed.h"
#include "VelloxCompanionCore/DiagnosticsSummary.h"
#include "VelloxCompanionCore/FrameRateFeed.h"
#include "VelloxCompanionCore/TargetApp.h"

#include "VelloxDiagnostics/ArrivalLateness.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace vellox::companion;
using vellox::diagnostics::FrameRateReading;
using Counter = DiagnosticsSummary::Counter;
using vellox::diagnostics::DelaySummary;
using vellox::diagnostics::DiagErrorCode;
using vellox::diagnostics::DiagRoute;
using vellox::link::LinkQualityReading;
using vellox::link::LinkQualityRoute;
using vellox::receiver::ReceiverRoute;
using vellox::receiver::ReceiverStatus;

namespace {

// Pen delays and tick times are in nanoseconds, so 9 * ms stands for 9 ms.
constexpr uint64_t ms = 1'000'000;

// Link quality and pen figures stay unset here, which is a case of its own for the route and the
// rows. A test that needs them has to fill them in.
ReceiverStatus withController(ReceiverRoute route) {
    ReceiverStatus status;
    status.running = true;
    status.links = 1;
    status.controller = ReceiverStatus::Controller{route, "Ada", std::nullopt};
    return status;
}

LinkQualityReading quality(LinkQualityRoute route, int displayMs) {
    LinkQualityReading reading;
    reading.route = route;
    reading.displayMs = displayMs;
    return reading;
}

// The fixed 7 and 5 return in the expectations as 7 samples lost and 5 filled in, so changing them
// breaks the totals and row texts below.
ReceiverStatus::WifiPen wifiPen(std::optional<uint64_t> median, std::optional<uint64_t> worst,
                                bool earlier) {
    return {median, worst, 7, 5, earlier};
}

// Without a controller there is no route. On Wi-Fi the link quality can refine the answer: with
// none, or with a Wi-Fi one, the route is wifi, and a direct one turns it into direct.
TEST(DiagnosticsFeed, RouteOfTheSecond) {
    EXPECT_EQ(DiagnosticsFeed::route(ReceiverStatus{}), std::nullopt);
    EXPECT_EQ(DiagnosticsFeed::route(withController(ReceiverRoute::usb)), DiagRoute::usb);
    auto wifi = withController(ReceiverRoute::wifi);
    EXPECT_EQ(DiagnosticsFeed::route(wifi), DiagRoute::wifi);
    wifi.linkQuality = quality(LinkQualityRoute::direct, 4);
    EXPECT_EQ(DiagnosticsFeed::route(wifi), DiagRoute::direct);
    wifi.linkQuality = quality(LinkQualityRoute::wifi, 4);
    EXPECT_EQ(DiagnosticsFeed::route(wifi), DiagRoute::wifi);
}

TEST(DiagnosticsFeed, WiFiTickCarriesTheLinksFigures) {
    auto status = withController(ReceiverRoute::wifi);
    status.linkQuality = quality(LinkQualityRoute::wifi, 14);
    status.wifiPen = wifiPen(9 * ms, 4 * ms, false);  // worst below the median
    status.eventsPosted = 120;
    status.postFailures = -3;
    status.malformed = 2;
    status.timing.reconnects = 2;
    status.timing.reconnectMillis = {300, 450};

    const auto tick = DiagnosticsFeed::tick(status, 5'000 * ms, {}, DiagErrorCode::appMissing,
                                            std::nullopt, std::nullopt);
    EXPECT_EQ(tick.at, 5'000 * ms);
    EXPECT_EQ(tick.route, DiagRoute::wifi);
    // The worst delay can't be lower than the median, so the 4 ms is lifted and both figures read
    // 9 ms.
    EXPECT_EQ(tick.delay, DelaySummary(9 * ms, 9 * ms, 0));
    EXPECT_EQ(tick.lostTotal, 7u);
    EXPECT_EQ(tick.roundTripMs, 14);
    // The -3 post failures come out as 0, while the 120 posted and 2 malformed pass through
    // unchanged.
    EXPECT_EQ(tick.counters, (vellox::diagnostics::OutputCounters{120, 0, 0, 2}));
    // The status has no error text yet, so the code passed in by the caller is used.
    EXPECT_EQ(tick.error, DiagErrorCode::appMissing);
    EXPECT_EQ(tick.reconnectTotal, 2);
    EXPECT_EQ(tick.reconnectMillis, (std::vector<uint32_t>{300, 450}));

    // The receiver's own error wins; figures from an earlier drawing period give no delay.
    status.lastError = "Posting pen down failed";
    status.wifiPen = wifiPen(9 * ms, 12 * ms, true);
    const auto later = DiagnosticsFeed::tick(status, 6'000 * ms, {}, DiagErrorCode::appMissing,
                                             std::nullopt, std::nullopt);
    EXPECT_EQ(later.error, DiagErrorCode::postFailed);
    EXPECT_EQ(later.delay, std::nullopt);
    // A median without a worst figure is not enough for a delay, even when the figures are
    // current.
    status.wifiPen = wifiPen(9 * ms, std::nullopt, false);
    EXPECT_EQ(DiagnosticsFeed::delay(status, DiagRoute::wifi, {}), std::nullopt);
}

TEST(DiagnosticsFeed, CableTickMeasuresArrivalsAndIgnoresWiFiFigures) {
    auto status = withController(ReceiverRoute::usb);
    status.linkQuality = quality(LinkQualityRoute::usb, 1);
    status.wifiPen = wifiPen(9 * ms, 12 * ms, false);
    std::vector<uint64_t> arrivals;
    // Arrivals lie 8 ms apart, and one in five is 3 ms late: 1003, 1008, 1016, 1024, 1032, then
    // 1043 ms. The known lateness gives the computation something to measure.
    for (uint64_t i = 0; i < 40; ++i)
        arrivals.push_back(1'000 * ms + i * 8 * ms + (i % 5 == 0 ? 3 * ms : 0));

    const auto tick = DiagnosticsFeed::tick(status, 2'000 * ms, arrivals, std::nullopt,
                                            std::nullopt, std::nullopt);
    EXPECT_EQ(tick.route, DiagRoute::usb);
    // The status still holds 7 lost samples and a 1 ms display figure, but the tick of a cable
    // controller leaves both out.
    EXPECT_EQ(tick.lostTotal, 0u);
    EXPECT_EQ(tick.roundTripMs, std::nullopt);
    // Two empty optionals would compare equal in the next check, so this first makes sure that a
    // delay was measured at all.
    ASSERT_TRUE(tick.delay);
    EXPECT_EQ(tick.delay, vellox::diagnostics::ArrivalLateness::compute(arrivals));
    EXPECT_EQ(tick.error, std::nullopt);

    // Without a controller there is no delay, but Wi-Fi losses still count.
    status.controller.reset();
    // With no route the cable rule no longer applies, so the 7 losses and the 1 ms come through.
    // The same arrivals are passed in again, yet they give no delay.
    const auto idle = DiagnosticsFeed::tick(status, 3'000 * ms, arrivals, std::nullopt,
                                            std::nullopt, std::nullopt);
    EXPECT_EQ(idle.route, std::nullopt);
    EXPECT_EQ(idle.delay, std::nullopt);
    EXPECT_EQ(idle.lostTotal, 7u);
    EXPECT_EQ(idle.roundTripMs, 1);
}

TEST(DiagnosticsSummary, RowsFromTheStatus) {
    auto status = withController(ReceiverRoute::wifi);
    status.eventsPosted = 12;
    status.postFailures = -1;  // shown as it stands
    // Delays round to the nearest millisecond: 8,499,999 ns shows as 8 ms and 20,500,000 ns as 21
    // ms. The true flag marks figures from an earlier drawing period, which gives the row its
    // "last time you drew" ending.
    status.wifiPen = wifiPen(8'499'999, 20'500'000, true);
    // The second argument is the error text to fall back on, shown here because the status has
    // none of its own.
    const auto summary = DiagnosticsSummary::make(status, "Could not open Krita",
                                                  TargetApp::make("Krita", "5.2"), std::nullopt);
    EXPECT_EQ(summary.counters, (std::vector<Counter>{{"Posted", "12"},
                                                      {"Post failures", "-1"},
                                                      {"Release failures", "0"},
                                                      {"Malformed", "0"}}));
    EXPECT_EQ(summary.lastError, "Could not open Krita");
    EXPECT_EQ(summary.targetApp, "Krita 5.2");
    EXPECT_EQ(summary.penLink,
              (std::vector<Counter>{
                  {"Connection", "Wi-Fi"},
                  {"Wi-Fi delay", "8 ms typical \u00B7 21 ms worst (last time you drew)"},
                  {"Samples lost", "7 \u00B7 5 filled in from the next packet"}}));
    EXPECT_TRUE(summary.frameRates.empty());

    status.lastError = "Release failed: busy";
    status.wifiPen.reset();
    const auto bare = DiagnosticsSummary::make(status, "ignored", std::nullopt, std::nullopt);
    EXPECT_EQ(bare.lastError, "Release failed: busy");
    EXPECT_EQ(bare.targetApp, "None yet");
    // Rows are read by position, 1 for the delay and 2 for the losses, so a new row ahead of them
    // would shift these checks. Without pen figures both rows stay: the delay becomes a hint and
    // the losses become zeros.
    EXPECT_EQ(bare.penLink[1].value, "Draw for a few seconds");
    EXPECT_EQ(bare.penLink[2].value, "0 \u00B7 0 filled in from the next packet");

    status.wifiPen = wifiPen(2 * ms, 3 * ms, false);
    EXPECT_EQ(DiagnosticsSummary::penLinkRows(status)[1].value,
              "2 ms typical \u00B7 3 ms worst (last 5 s)");
    EXPECT_EQ(DiagnosticsSummary::make(ReceiverStatus{}, std::nullopt, std::nullopt, std::nullopt)
                  .lastError,
              "None");
    // A cable controller, or none, gives no rows at all, unlike a Wi-Fi controller without
    // figures.
    EXPECT_TRUE(DiagnosticsSummary::penLinkRows(withController(ReceiverRoute::usb)).empty());
    EXPECT_TRUE(DiagnosticsSummary::penLinkRows(ReceiverStatus{}).empty());
}

// Values below 1 keep one decimal, values from 1 up are whole, and absent or non-finite ones show
// a dash. The value before rounding decides, so 0.95 gives "1.0 ms" and not "1 ms". Halves go up,
// which plain printf rounding would not do: it gives 12 for 12.5, and 0.9 for 0.95, which is
// stored slightly below its written value. The -0.01 case checks that no minus sign is left in
// front of a zero.
TEST(DiagnosticsFeed, Millis) {
    const std::pair<std::optional<double>, const char*> cases[] = {
        {std::nullopt, "\u2014"},
        {std::numeric_limits<double>::infinity(), "\u2014"},
        {std::numeric_limits<double>::quiet_NaN(), "\u2014"},
        {0, "0.0 ms"},
        {0.04, "0.0 ms"},
        {0.4, "0.4 ms"},
        {0.95, "1.0 ms"},
        {-0.01, "0.0 ms"},
        {1, "1 ms"},
        {12.5, "13 ms"},
        {12.49, "12 ms"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(DiagnosticsFeed::millis(value), text);
}

TEST(FrameRateFeed, ReadingFromTheStreamersCounts) {
    // The second argument is the target rate; when it is 0 there is no reading, whatever the other
    // counts say.
    EXPECT_EQ(FrameRateFeed::reading(30, 0, 60, std::nullopt, std::nullopt), std::nullopt);

    vellox::display::ReceiverReport report;
    report.windowNanos = 2'000'000'000;
    // 118 frames in a window of 2 s make the 59.0 per second expected below.
    report.framesPresented = 118;
    // A measured -4 becomes 0.0 and a display rate of 0 becomes absent. The report is 1 s old,
    // which is still fresh enough.
    EXPECT_EQ(FrameRateFeed::reading(-4, 60, 0, report, 1'000'000'000),
              FrameRateReading(0.0, 60, std::nullopt, 59.0));
    // A report of unknown age is still used, while the age of 3.5 s in the next check is too
    // great.
    EXPECT_EQ(FrameRateFeed::reading(58, 60, 120, report, std::nullopt),
              FrameRateReading(58.0, 60, 120, 59.0));
    // A stale report, or one without a window, says nothing about presenting.
    EXPECT_EQ(FrameRateFeed::reading(58, 60, 120, report, 3'500'000'000),
              FrameRateReading(58.0, 60, 120, std::nullopt));
    // A rate over an empty window would mean dividing by zero, so the presenting rate is absent
    // even at age 0.
    report.windowNanos = 0;
    EXPECT_EQ(FrameRateFeed::reading(58, 60, 120, report, 0),
              FrameRateReading(58.0, 60, 120, std::nullopt));
}

TEST(DiagnosticsSummary, FrameRateRows) {
    EXPECT_TRUE(DiagnosticsSummary::frameRateRows(std::nullopt).empty());
    EXPECT_TRUE(DiagnosticsSummary::frameRateRows(FrameRateReading(30.0, 0, 60, 30.0)).empty());

    EXPECT_EQ(DiagnosticsSummary::frameRateRows(FrameRateReading(59.6, 60, 120, 29.4)),
              (std::vector<Counter>{{"Screen capture", "60 fps of 60 \u00B7 display 120 Hz"},
                                    {"iPad present", "29 fps"}}));
    // The stale report of the feed shows as waiting.
    const auto stale = FrameRateFeed::reading(0, 30, 0, std::nullopt, std::nullopt);
    // The missing display rate just shortens the capture row, while the missing presenting rate
    // keeps its row and says what it waits for.
    EXPECT_EQ(DiagnosticsSummary::frameRateRows(stale),
              (std::vector<Counter>{{"Screen capture", "0 fps of 30"},
                                    {"iPad present", "Waiting for the iPad"}}));

    // The text stays between 0 and 1000. Infinity counts as 0 and not as the maximum, and 0.5
    // rounds up.
    EXPECT_EQ(DiagnosticsSummary::fpsText(-1), "0");
    EXPECT_EQ(DiagnosticsSummary::fpsText(std::numeric_limits<double>::infinity()), "0");
    EXPECT_EQ(DiagnosticsSummary::fpsText(2'500), "1000");
    EXPECT_EQ(DiagnosticsSummary::fpsText(0.5), "1");
}

TEST(TargetApp, CleansNameAndVersion) {
    EXPECT_EQ(TargetApp::make(std::nullopt, "1.0"), std::nullopt);
    // White space and control characters are all this name has, so cleaning leaves nothing, and a
    // version alone does not make an app.
    EXPECT_EQ(TargetApp::make(" \t\n\x7f \xc2\x85 \xe2\x80\x83", "1.0"), std::nullopt);

    // A control character inside the name goes without leaving a gap. Trimming has to cover what
    // removal exposes: the space after the leading control character of the version must go too.
    const auto krita = TargetApp::make("  Kr\x01ita\xc2\x9f ", "\x1b 5.2.2 ");
    ASSERT_TRUE(krita);
    EXPECT_EQ(krita->name, "Krita");
    EXPECT_EQ(krita->version, "5.2.2");
    EXPECT_EQ(krita->label(), "Krita 5.2.2");

    // A version that cleans down to nothing is dropped, so the label has no trailing space.
    const auto bare = TargetApp::make("GIMP", "\t ");
    EXPECT_EQ(bare->version, std::nullopt);
    EXPECT_EQ(bare->label(), "GIMP");

    // Cut by characters: 100 of them keep 64, and an accented letter counts once.
    const std::string accented = "e\xcc\x81";
    std::string long_name;
    for (int i = 0; i < 100; ++i)
        long_name += accented;
    std::string expected;
    for (int i = 0; i < 64; ++i)
        expected += accented;
    EXPECT_EQ(TargetApp::make(long_name, std::string(40, '9'))->name, expected);
    EXPECT_EQ(TargetApp::make(long_name, std::string(40, '9'))->version, std::string(32, '9'));
    // Cut first, trimmed after: the spaces that end the first 64 characters go.
    EXPECT_EQ(
        TargetApp::make(std::string(60, 'a') + std::string(10, ' ') + "b", std::nullopt)->name,
        std::string(60, 'a'));
}

}  // namespace
