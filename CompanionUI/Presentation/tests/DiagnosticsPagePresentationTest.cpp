/*
 * Checks the texts and flags the diagnostics page derives from a recording session, an error text,
 * a history and an export, and the in-memory source that tells observers when recording is
 * switched. Sessions are built by setting their fields directly, so states such as an end before
 * the start can be tested without recording anything.
 */
#include "CompanionUI/Presentation/DiagnosticsPagePresentation.h"
#include "CompanionUI/Presentation/DiagnosticsSource.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vellox::companion {
namespace {

using diagnostics::SessionRecorder;

// The result holds a session even when both stamps are absent, which is a different case from
// nullopt, where there is no session at all.
std::optional<SessionRecorder> session(std::optional<uint64_t> origin,
                                       std::optional<uint64_t> latest, bool stopped = false) {
    SessionRecorder recorder;
    recorder.origin = origin;
    recorder.latest = latest;
    recorder.stopped = stopped;
    return recorder;
}

TEST(DiagnosticsPage, ElapsedText) {
    constexpr uint64_t s = 1'000'000'000;
    // Stamps are in nanoseconds and the result is cut down to whole seconds, so 6.5 s less 1 s
    // gives 0:05. Minutes run on past the hour: 3,725 s is 62:05. With a stamp missing, or the
    // latest before the origin, the text stays at 0:00.
    struct Case {
        std::optional<SessionRecorder> session;
        const char* text;
    } cases[] = {
        {std::nullopt, "0:00"},
        {session(std::nullopt, 5 * s), "0:00"},
        {session(3 * s, std::nullopt), "0:00"},
        {session(9 * s, 4 * s), "0:00"},  // latest before origin
        {session(1 * s, 6 * s + s / 2), "0:05"},
        {session(0, 65 * s), "1:05"},
        {session(0, 3'725 * s), "62:05"},
        {session(0, 3'605 * s), "60:05"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiagnosticsPage::elapsedText(c.session), c.text);
}

TEST(DiagnosticsPage, RecordButtonFollowsTheSession) {
    const auto idle = DiagnosticsPage::recordButton(std::nullopt);
    EXPECT_FALSE(idle.recording);
    EXPECT_EQ(idle.title, "Record session");
    EXPECT_EQ(idle.help, "Record a summary of each minute, to share with Share diagnostics");
    const auto running = DiagnosticsPage::recordButton(session(0, 65'000'000'000));
    EXPECT_TRUE(running.recording);
    EXPECT_EQ(running.title, "Stop \u00B7 1:05");
    EXPECT_EQ(running.accessibility, "Stop recording");
    // Its tooltip only says its name again: what it does is read instead.
    EXPECT_EQ(running.description,
              "Ends the recorded session. Share diagnostics still includes it.");
    EXPECT_EQ(idle.description, idle.help);
    EXPECT_EQ(DiagnosticsPage::recordButton(session(std::nullopt, std::nullopt)).title,
              "Stop \u00B7 0:00");
    // Stopped by the user or at the cap: reads as not recording again.
    EXPECT_EQ(DiagnosticsPage::recordButton(session(0, 5, true)), idle);
}

TEST(DiagnosticsPage, LastErrorAlertAndVideoText) {
    // The comparison minds case, and an empty text is an alert too.
    EXPECT_FALSE(DiagnosticsPage::lastErrorIsAlert("None"));
    EXPECT_TRUE(DiagnosticsPage::lastErrorIsAlert(""));
    EXPECT_TRUE(DiagnosticsPage::lastErrorIsAlert("none"));
    EXPECT_TRUE(DiagnosticsPage::lastErrorIsAlert("Posting failed"));
    EXPECT_EQ(DiagnosticsPage::videoText(std::nullopt), "Not sharing");
    EXPECT_EQ(DiagnosticsPage::videoText(std::string("H.264")), "H.264");
}

TEST(DiagnosticsPage, ReadoutsOfAnEmptyHistory) {
    const auto cells = DiagnosticsPage::readouts({}, diagnostics::HistoryRange::oneMinute);
    EXPECT_EQ(cells[0], (ReadoutCell{"Now", "\u2014"}));
    EXPECT_EQ(cells[1].value, "\u2014");
    EXPECT_EQ(cells[2].value, "\u2014");
    // A count of losses over no points is a true 0, while a delay has no value to show.
    EXPECT_EQ(cells[3], (ReadoutCell{"Lost", "0"}));
}

TEST(DiagnosticsPage, ExportFailureIsKeptAsAFlag) {
    const auto made = DiagnosticsPage::makeExport(7, false, [] {
        return DiagnosticsFile{{'{', '}'}, "Stylora-diagnostics-2026-12-13-1318.json"};
    });
    EXPECT_EQ(made.id, 7u);
    EXPECT_FALSE(made.failed);
    ASSERT_TRUE(made.file);
    // The exception does not escape makeExport: it becomes the failed flag, with no file, and the
    // session flag is kept.
    const auto failed = DiagnosticsPage::makeExport(
        8, true, []() -> DiagnosticsFile { throw std::runtime_error("refused"); });
    EXPECT_TRUE(failed.failed);
    EXPECT_FALSE(failed.file);
    EXPECT_TRUE(failed.includesSession);
}

TEST(DiagnosticsShare, ItemLists) {
    EXPECT_EQ(DiagnosticsShare::includedItems(false).size(), 5u);
    const auto withSession = DiagnosticsShare::includedItems(true);
    ASSERT_EQ(withSession.size(), 6u);
    EXPECT_EQ(withSession.back(), "Recorded session: CPU, memory and heat");
    EXPECT_EQ(DiagnosticsShare::neverIncludedItems().size(), 3u);
}

TEST(MemoryDiagnosticsSource, TogglesTheSessionAndTellsItsObservers) {
    MemoryDiagnosticsSource source;
    int calls = 0;
    const auto token = source.observe([&] { ++calls; });
    source.setSessionRecording();
    EXPECT_TRUE(DiagnosticsPage::isRecording(source.log.session));
    source.setSessionRecording();
    // Switching off marks the session as stopped and keeps it instead of clearing it.
    ASSERT_TRUE(source.log.session);
    EXPECT_TRUE(source.log.session->stopped);
    source.stopObserving(token);
    source.notify();
    // The two switches account for both calls; the notify after stopObserving adds none.
    EXPECT_EQ(calls, 2);
    EXPECT_THROW(source.exportDiagnostics({}), std::exception);
}

}  // namespace
}  // namespace vellox::companion
