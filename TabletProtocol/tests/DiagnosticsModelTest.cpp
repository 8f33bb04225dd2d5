/*
 * Tests the model behind a diagnostics display: it keeps recent timestamps, counts accepted and
 * refused frames, and renders both as label and value rows. The peer role given at construction
 * decides which timestamps are kept, because the two devices read different clocks. Rows are
 * rebuilt from current state on each request, so the tests change the model and then compare exact
 * text.
 */
#include "TabletProtocol/DiagnosticsModel.h"

#include <gtest/gtest.h>

using namespace vellox::protocol;
using vellox::platform::Uuid;
using Row = DiagnosticsModel::Row;

namespace {
// The middle dot that joins the two halves of a row value, kept in one place because the rows are
// compared character by character.
const std::string dot = " \u00B7 ";
}  // namespace

TEST(DiagnosticsModel, KeepsOnlyStampsOfItsOwnClock) {
    DiagnosticsModel mac(PeerRole::mac);
    EXPECT_TRUE(mac.isMac());
    // record() reports whether the stamp was kept. Pen capture happens on the iPad, so the Mac
    // model refuses it, and the size check below shows that refused stamps are not stored.
    EXPECT_FALSE(mac.record(TimestampPoint::penCapture, {1}));
    EXPECT_TRUE(mac.record(TimestampPoint::inputReceive, {2}));
    EXPECT_TRUE(mac.record(TimestampPoint::videoSend, {3}));
    EXPECT_FALSE(mac.record(TimestampPoint::videoReceive, {4}));
    EXPECT_EQ(mac.recent().size(), 2u);

    DiagnosticsModel iPad(PeerRole::iPad);
    EXPECT_TRUE(iPad.record(TimestampPoint::penCapture, {1}));
    EXPECT_FALSE(iPad.record(TimestampPoint::inputReceive, {2}));
    EXPECT_TRUE(iPad.record(TimestampPoint::present, {3}));
}

TEST(DiagnosticsModel, NewModelRows) {
    // Without stamps one placeholder row stands in their place; once stamps exist, numbered rows
    // replace it.
    const std::vector<Row> expected = {{"Protocol", "wire 1 (reads 1)"},
                                       {"Session", "None"},
                                       {"Frames", "0 accepted" + dot + "0 rejected"},
                                       {"Timestamps", "None recorded"}};
    EXPECT_EQ(DiagnosticsModel(PeerRole::iPad).rows(), expected);
}

TEST(DiagnosticsModel, SessionRowAndTheLastFourStamps) {
    DiagnosticsModel model(PeerRole::mac);
    Uuid id;
    id.bytes = {0x3F, 0x25, 0x04, 0xE0, 0x4F, 0x89, 0x11, 0xD3,
                0x9A, 0x0C, 0x03, 0x05, 0xE8, 0x2C, 0x33, 0x01};
    model.sessionStarted(id, 1);
    // One stamp more than the model holds: 17 go in and 16 stay, so the oldest (10 ns) is dropped
    // and the front is 20 ns.
    for (uint64_t i = 1; i <= 17; ++i)
        model.record(TimestampPoint::inputPost, {i * 10});
    ASSERT_EQ(model.recent().size(), 16u);
    EXPECT_EQ(model.recent().front().instant.nanoseconds, 20u);

    const std::vector<Row> rows = model.rows();
    // Three fixed rows plus the four newest stamps, oldest of them first: 140, 150, 160 and 170
    // ns. The session row shows just the first four id bytes in hex.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[1], (Row{"Session", "3F2504E0" + dot + "wire 1"}));
    EXPECT_EQ(rows[3], (Row{"Timestamp 1", "post @ 140 ns (Mac clock)"}));
    EXPECT_EQ(rows[6], (Row{"Timestamp 4", "post @ 170 ns (Mac clock)"}));

    model.sessionEnded();
    EXPECT_EQ(model.rows()[1], (Row{"Session", "None"}));

    DiagnosticsModel two(PeerRole::iPad);
    two.record(TimestampPoint::penCapture, {5});
    two.record(TimestampPoint::inputSend, {6});
    const auto twoRows = two.rows();
    // With fewer than four stamps there is one row for each, so 3 + 2 = 5.
    ASSERT_EQ(twoRows.size(), 5u);
    EXPECT_EQ(twoRows[4], (Row{"Timestamp 2", "send @ 6 ns (iPad clock)"}));
}

TEST(DiagnosticsModel, CountsAdmissionsAndErrors) {
    DiagnosticsModel model(PeerRole::mac);
    model.count(Admission::NoSession{});
    model.count(Admission::NoSession{});
    model.count(Admission::Stale{Lane::control, 1});
    // The row shows a single rejected figure, the sum over the separate rejection counters: two
    // frames without a session and one stale.
    EXPECT_EQ(model.rows()[2], (Row{"Frames", "0 accepted" + dot + "3 rejected"}));

    model.count(Admission::Accepted{});
    model.count(Admission::SequenceJump{Lane::video, 0});
    model.count(Admission::WrongSender{});
    model.count(Admission::WrongSession{});
    model.count(WireError(WireError::FrameTooLarge{5000, 4735}));
    model.count(WireError(WireError::PayloadTooLarge{MessageType::hello, 42, 41}));
    model.count(WireError(WireError::BadMagic{}));
    // Ten events were counted in all, and 1 + 3 + 1 + 3 + 2 = 10, so none is lost or counted
    // twice. The two oversize rejections are the errors for a frame and a payload above their
    // limits.
    ReceiveCounters expected;
    expected.accepted = 1;
    expected.rejectedMalformed = 3;
    expected.rejectedStale = 1;
    expected.rejectedWrongSession = 3;
    expected.rejectedOversize = 2;
    EXPECT_EQ(model.counters(), expected);
}

TEST(DiagnosticsModel, CountersWrap) {
    DiagnosticsModel model(PeerRole::mac);
    // counters() gives write access, which puts the 32-bit values at their maximum without
    // billions of calls. One more event must then wrap to 0, neither sticking at the maximum nor
    // failing.
    model.counters().accepted = 4294967295u;
    model.counters().rejectedOversize = 4294967295u;
    model.count(Admission::Accepted{});
    model.count(Admission::Stale{Lane::control, 0});
    EXPECT_EQ(model.counters().accepted, 0u);
    // The rejected sum wraps too: 4294967295 + 1.
    EXPECT_EQ(model.rows()[2], (Row{"Frames", "0 accepted" + dot + "0 rejected"}));
}
