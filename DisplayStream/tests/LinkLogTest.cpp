/*
 * Checks the text that the display log is made of, compared as exact strings because field names,
 * field order and rounding are all part of the result. Counters and latency summaries are turned
 * into JSON lines first, then codes, states and errors are mapped to one another, and finally a
 * real file is written and read back. The file test depends on an environment variable and a
 * folder on disk, so it sets up and removes both itself.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "DisplayCapture/FrameSource.h"
#include "DisplayStream/LinkLog.h"
#include "DisplayStream/SenderStats.h"
#include "DisplayStream/VideoConnector.h"

namespace vellox::display {
namespace {

using protocol::LatencySummary;

TEST(SenderStatsTest, TheSenderLineHasEveryCounterInOrder) {
    EXPECT_EQ(
        SenderStats{}.jsonLine(),
        "{\"event\":\"sender\",\"captured\":0,\"skipped_busy\":0,\"encoded\":0,\"keyframes\":0,"
        "\"encoder_dropped\":0,\"encode_errors\":0,\"bytes_sent\":0,\"frames_completed\":0,"
        "\"frames_replaced\":0,\"frames_abandoned\":0,\"frames_expired\":0,"
        "\"frames_refused\":0,\"keyframe_requests\":0,\"repairs\":0,"
        "\"discarded_after_stop\":0,\"skipped_send_busy\":0,\"bit_rate\":0,\"resizes\":0,"
        "\"skipped_resize\":0,\"capture_rate\":0,\"display_rate\":0,\"skipped_unchanged\":0,"
        "\"capture_to_encoded\":{\"n\":0,\"p50_ms\":0.00,\"p95_ms\":0.00,\"max_ms\":0.00},"
        "\"send_queue\":{\"n\":0,\"p50_ms\":0.00,\"p95_ms\":0.00,\"max_ms\":0.00}}");
    // Values other than zero show that fields are wired to the right names and that a negative bit
    // rate is printed as it stands.
    SenderStats stats;
    stats.captured = 61;
    stats.bitRate = -5;
    stats.scheduler.framesExpired = 2;
    // Latencies go in as nanoseconds and come out as milliseconds with two decimals: 7'000 ns is
    // 0.007 ms and prints as 0.01, 1'234'567 ns prints as 1.23.
    stats.sendQueue = LatencySummary(3, 7'000, 1'234'567, 2'000'000);
    const auto line = stats.jsonLine();
    EXPECT_NE(line.find("\"captured\":61,"), std::string::npos);
    EXPECT_NE(line.find("\"bit_rate\":-5,"), std::string::npos);
    EXPECT_NE(line.find("\"frames_expired\":2,"), std::string::npos);
    EXPECT_NE(
        line.find("\"send_queue\":{\"n\":3,\"p50_ms\":0.01,\"p95_ms\":1.23,\"max_ms\":2.00}}"),
        std::string::npos);
}

TEST(SenderStatsTest, TheReceiverLineListsOnlyMeasuredStagesInStageOrder) {
    ReceiverReport report;
    report.framesPresented = 30;
    report.decodeErrors = 1;
    report.offsetUncertainty = 1'500'000;
    // The later stage is put in first on purpose: the expected line still has decode ahead of
    // present, so insertion order must not leak into the output.
    report.stages.emplace(FrameStage::present, LatencySummary(1, 1'000'000, 1'000'000, 1'000'000));
    report.stages.emplace(FrameStage::decode, LatencySummary(2, 2'000'000, 3'000'000, 3'000'000));
    EXPECT_EQ(StatsJson::receiverLine(report),
              "{\"event\":\"receiver\",\"fps\":0.0,\"presented\":30,\"incomplete\":0,"
              "\"discarded_awaiting_keyframe\":0,\"skipped_by_presenter\":0,\"decode_errors\":1,"
              "\"keyframes\":0,\"keyframe_requests\":0,\"unmeasured\":0,"
              "\"offset_uncertainty_ms\":1.50,\"stages\":{"
              "\"decode\":{\"n\":2,\"p50_ms\":2.00,\"p95_ms\":3.00,\"max_ms\":3.00},"
              "\"present\":{\"n\":1,\"p50_ms\":1.00,\"p95_ms\":1.00,\"max_ms\":1.00}}}");
    // The rate is frames over the window: 30 presented in 0.5 s gives 60.0. Before this line no
    // window was set and the same 30 frames printed as 0.0.
    report.windowNanos = 500'000'000;
    report.stages.clear();
    const auto line = StatsJson::receiverLine(report);
    EXPECT_NE(line.find("\"fps\":60.0,"), std::string::npos);
    EXPECT_NE(line.find("\"stages\":{}}"), std::string::npos);
}

TEST(LinkLogTest, CodesMapBothWaysAndErrorsMapToTheirCodes) {
    for (LinkLogCode code : allLinkLogCodes())
        EXPECT_EQ(linkLogCodeFromRaw(rawValue(code)), code);
    for (LinkLogState state : allLinkLogStates)
        EXPECT_EQ(linkLogStateFromRaw(rawValue(state)), state);
    // An unknown string gives no code instead of a default one.
    EXPECT_EQ(linkLogCodeFromRaw("nothing"), std::nullopt);
    EXPECT_EQ(rawValue(LinkLogCode::permissionRevoked), "permission_revoked");
    EXPECT_EQ(linkLogCodeForError(CaptureError::targetGone("w")), LinkLogCode::targetGone);
    EXPECT_EQ(linkLogCodeForError(CaptureError::notPermitted()), LinkLogCode::notPermitted);
    EXPECT_EQ(linkLogCodeForError(CaptureError::stream("x")), LinkLogCode::captureFailed);
    EXPECT_EQ(linkLogCodeForError(VideoConnectError::usbmuxd("x")), LinkLogCode::usbmuxd);
    EXPECT_EQ(linkLogCodeForError(VideoConnectError::noDevice()), LinkLogCode::noDevice);
    // An exception that is neither a capture nor a connect error falls back to captureFailed, the
    // same code a stream error gets.
    EXPECT_EQ(linkLogCodeForError(std::runtime_error("x")), LinkLogCode::captureFailed);
}

TEST(LinkLogTest, TheFileIsAppendedToAndLinesCarryTheTimeFirst) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    const auto folder =
        std::filesystem::temp_directory_path() / ("vellox-linklog-" + std::to_string(::getpid()));
    // The log appends, so a file left over from an earlier run would break the line count below.
    std::filesystem::remove_all(folder);
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
    // The location follows XDG_STATE_HOME, which therefore has to be set first. 1'800'000'000 s is
    // 2027-01-15 08:00:00 UTC, and the file name has dashes where the time has colons.
    const auto location = displayLogLocation(1'800'000'000);
    ASSERT_TRUE(location);
    EXPECT_EQ(*location, folder / "vellox" / "logs" / "display-2027-01-15T08-00-00Z.jsonl");
    // The second round opens the same path with a new object, which must add to the first round's
    // lines and not truncate them.
    for (int round = 0; round < 2; ++round) {
        LinkLogFile log;
        log.open(location);
        ASSERT_TRUE(log.isOpen());
        log.writeLink(LinkLogState::captureStarted, std::nullopt, 1'800'000'000);
        log.writeLink(LinkLogState::fatal, LinkLogCode::badSeal, 1'800'000'001);
        // Text that is not a JSON object is dropped, so each round leaves two lines and the file
        // ends with four.
        log.write("not an object", 0);
    }
    std::ifstream in(*location);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(
        lines[0],
        "{\"time\":\"2027-01-15T08:00:00Z\",\"event\":\"link\",\"state\":\"capture_started\"}");
    EXPECT_EQ(lines[1], "{\"time\":\"2027-01-15T08:00:01Z\",\"event\":\"link\",\"state\":\"fatal\","
                        "\"detail\":\"bad_seal\"}");
    EXPECT_EQ(lines[3], lines[1]);

    // No location, or a folder that cannot be made: no log, silently.
    LinkLogFile none;
    none.open(std::nullopt);
    EXPECT_FALSE(none.isOpen());
    // Nobody can create a folder under /proc, not even root, so this open fails on whatever
    // account runs the test.
    none.open(std::filesystem::path("/proc/vellox/nowhere.jsonl"));
    EXPECT_FALSE(none.isOpen());
    ::unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vellox::display
