/*
 * Checks how SendQueueRecorder sorts send, superseded, dropped and process events into totals per
 * route and into minutes. Events go into current, the open minute, and a later event or stop moves
 * that minute into minutes. allMinutes returns the closed minutes plus the open one without
 * closing it. Time comes only from the nanosecond stamps passed in, so the tests need no real
 * clock, and many of them compare whole recorders to show that nothing else changed.
 */
#include "VelloxDiagnostics/SendQueueRecorder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vellox::diagnostics {
namespace {

using Route = SendQueueRecorder::Route;
constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000'000'000;
// The start is well above zero so that a time before it, such as origin - 1, can be written
// without wrapping the unsigned value.
constexpr uint64_t origin = 1000 * s;

TEST(SendQueueRecorderTest, AgesLandInTheirBucketsPerRoute) {
    SendQueueRecorder recorder(origin);
    // The age is 2.35 ms, which lands in bucket 23 and reads back as 2.4 in the minute's figures.
    recorder.recordSend(Route::usb, origin + 10 * ms, origin + 10 * ms + 2'350'000, false);
    // 150 ms already belongs to the overflow bucket, and the figures then show the longest age
    // seen, 150.0.
    recorder.recordSend(Route::wifi, origin, origin + 150 * ms, false);
    recorder.recordSend(Route::wifi, origin, origin + 1 * ms, true);
    EXPECT_EQ(recorder.usb.age.counts[23], 1u);
    EXPECT_EQ(recorder.wifi.age.counts[LatencyHistogram::overflowBucket], 1u);
    EXPECT_EQ(recorder.wifi.age.total, 1u);  // a failed send has no age
    EXPECT_EQ(recorder.wifi.failed, 1u);
    auto minute = recorder.allMinutes().at(0);
    EXPECT_EQ(minute.usb,
              (LatencyStats{1, 2.4, 2.4, 2.4}));  // percentiles are bucket edges, capped
    EXPECT_EQ(minute.wifi, (LatencyStats{1, 150.0, 150.0, 150.0}));
    EXPECT_EQ(minute.wifiFailed, 1u);
    // The failed send has no age but still counts as an event of the minute.
    EXPECT_EQ(recorder.current.events, 3);
}

TEST(SendQueueRecorderTest, ImpossibleTimesOnlyRaiseRefused) {
    SendQueueRecorder recorder(origin);
    const SendQueueRecorder fresh = recorder;
    // Refused in turn are a send that ends before it was queued, one queued before the origin, and
    // two events stamped before the origin.
    recorder.recordSend(Route::usb, origin + 5 * ms, origin + 4 * ms, false);
    recorder.recordSend(Route::usb, origin - 1, origin + 4 * ms, false);
    recorder.recordSuperseded(Route::wifi, origin - 1);
    recorder.recordDropped(Route::usb, origin - 1);
    recorder.recordProcess({1, 1, ThermalLevel::fair}, origin - 1);  // dropped without counting
    EXPECT_EQ(recorder.refused, 4u);
    // With this counter set back, equality with the untouched copy proves that no total, minute or
    // latest time moved.
    recorder.refused = 0;
    EXPECT_EQ(recorder, fresh);
}

TEST(SendQueueRecorderTest, MinutesCloseByEventTimeAndSkipSilentOnes) {
    SendQueueRecorder recorder(origin);
    recorder.recordSuperseded(Route::usb, origin + 59'900 * ms);
    EXPECT_TRUE(recorder.minutes.empty());
    // A minute excludes its end: 59.9 s is in minute 1, while exactly 60 s opens minute 2 and
    // closes the first.
    recorder.recordDropped(Route::wifi, origin + 60 * s);
    ASSERT_EQ(recorder.minutes.size(), 1u);
    EXPECT_EQ(recorder.minutes[0].minute, 1);
    EXPECT_EQ(recorder.minutes[0].usbSuperseded, 1u);
    // 300 s and 1 ns is in minute 6. Minute 2 closes, and the silent minutes 3 to 5 leave no
    // entry.
    recorder.recordDropped(Route::wifi, origin + 5 * 60 * s + 1);
    ASSERT_EQ(recorder.minutes.size(), 2u);
    EXPECT_EQ(recorder.minutes[1].minute, 2);
    EXPECT_EQ(recorder.minutes[1].wifiDropped, 1u);
    // Out of order: counted in the open minute.
    recorder.recordDropped(Route::usb, origin + 10 * s);
    auto all = recorder.allMinutes();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].minute, 6);
    EXPECT_EQ(all[2].usbDropped, 1u);
    EXPECT_EQ(recorder.minutes.size(), 2u);
    // The length follows the latest event, 300 s and 1 ns cut to whole seconds; the late event at
    // 10 s does not pull it back.
    EXPECT_EQ(recorder.seconds(), 300);
    EXPECT_EQ(recorder.usb.dropped, 1u);
    EXPECT_EQ(recorder.wifi.dropped, 2u);
}

TEST(SendQueueRecorderTest, ProcessSamplesGiveTimeWeightedCpu) {
    SendQueueRecorder recorder(origin);
    recorder.recordProcess({0, 3 * 1'048'576, ThermalLevel::fair}, origin);
    EXPECT_EQ(recorder.current.cpuNanos, 0u);  // a first sample alone has no CPU figure
    EXPECT_EQ(recorder.current.footprint, 3u * 1'048'576);
    recorder.recordProcess({250 * ms, 1'048'576, ThermalLevel::nominal}, origin + 1 * s);
    recorder.recordProcess({1250 * ms, 1'048'576, ThermalLevel::serious}, origin + 2 * s);
    // CPU time going backwards adds nothing but is remembered.
    recorder.recordProcess({0, 1'048'576, ThermalLevel::nominal}, origin + 3 * s);
    // No time has passed since the sample before, so its 500 ms of CPU time has no span to be
    // measured against and adds no figure.
    recorder.recordProcess({500 * ms, 1'048'576, ThermalLevel::nominal}, origin + 3 * s);
    auto minute = recorder.allMinutes().at(0);
    // The usable spans are 250 ms of CPU in 1 s and 1000 ms in 1 s, so the mean is (25 + 100) / 2
    // = 62.5. Memory and thermal level keep the highest value of the minute.
    EXPECT_EQ(minute.cpuMeanPercent, 62.5);
    EXPECT_EQ(minute.cpuMaxPercent, 100.0);
    EXPECT_EQ(minute.memoryMB, 3.0);
    EXPECT_EQ(minute.thermal, ThermalLevel::serious);
    EXPECT_EQ(recorder.current.events, 5);
}

TEST(SendQueueRecorderTest, StopsItselfAtTheCap) {
    SendQueueRecorder recorder(origin);
    recorder.recordSuperseded(Route::usb, origin + SendQueueRecorder::maxNanos - 1);
    // The event at the limit only closes minute 240 and stops the recorder; it is not counted, so
    // superseded stays at 1.
    recorder.recordSuperseded(Route::usb, origin + SendQueueRecorder::maxNanos);
    EXPECT_TRUE(recorder.stopped);
    EXPECT_TRUE(recorder.hitCap);
    ASSERT_EQ(recorder.minutes.size(), 1u);
    EXPECT_EQ(recorder.minutes[0].minute, 240);
    EXPECT_EQ(recorder.usb.superseded, 1u);
    const auto stopped = recorder;
    // The times of this send are valid in themselves; it is ignored because the recorder has
    // stopped.
    recorder.recordSend(Route::usb, origin, origin + 1, false);
    recorder.stop();
    EXPECT_EQ(recorder, stopped);
}

TEST(SendQueueRecorderTest, StopClosesTheOpenMinuteOnce) {
    SendQueueRecorder recorder(origin);
    recorder.stop();
    EXPECT_TRUE(recorder.stopped);
    EXPECT_FALSE(recorder.hitCap);
    EXPECT_TRUE(recorder.minutes.empty());
    SendQueueRecorder busy(origin);
    busy.recordDropped(Route::usb, origin + 1);
    busy.stop();
    // The first stop empties the accumulator, and the second must not append another minute from
    // it.
    busy.stop();
    EXPECT_EQ(busy.minutes.size(), 1u);
    EXPECT_EQ(busy.current, SendQueueRecorder::Accumulator{});
}

TEST(SendQueueRecorderTest, MinuteJsonLeavesAbsentFiguresOut) {
    SendQueueRecorder::Minute bare;
    bare.minute = 3;
    bare.usbDropped = 2;
    nlohmann::json json = bare;
    // The six counters are written even at zero, so a reader can tell "none" from "not measured",
    // which is shown by a missing key.
    EXPECT_EQ(json.dump(), R"({"minute":3,"usbDropped":2,"usbFailed":0,"usbSuperseded":0,)"
                           R"("wifiDropped":0,"wifiFailed":0,"wifiSuperseded":0})");
    EXPECT_EQ(json.get<SendQueueRecorder::Minute>(), bare);
    SendQueueRecorder::Minute full = bare;
    full.usb = LatencyStats{2, 0.1, 0.2, 0.3};
    full.wifi = LatencyStats{1, 1, 1, 1};
    full.cpuMeanPercent = 12.5;
    full.cpuMaxPercent = 50;
    full.memoryMB = 80.1;
    full.thermal = ThermalLevel::critical;
    EXPECT_EQ(nlohmann::json(full).get<SendQueueRecorder::Minute>(), full);
    json.erase("wifiFailed");
    // A missing counter is an error on reading and is not taken as zero.
    EXPECT_THROW(json.get<SendQueueRecorder::Minute>(), nlohmann::json::exception);
    EXPECT_EQ(sendQueueRouteFromText("wifi"), Route::wifi);
    // Route texts are matched with their case.
    EXPECT_EQ(sendQueueRouteFromText("USB"), std::nullopt);
}

}  // namespace
}  // namespace vellox::diagnostics
