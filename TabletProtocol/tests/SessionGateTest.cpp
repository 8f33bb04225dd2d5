/*
 * Checks which incoming frames a session gate lets through and what it remembers of them. A gate
 * knows its own role, opens with begin and closes with end, and keeps the last admitted sequence
 * for each lane. Sender, session and sequence are the grounds for refusal, and a refused frame
 * must leave the stored sequence as it was. The counter that numbers outgoing frames and the
 * choice of a shared version are covered too.
 */
#include "TabletProtocol/SessionGate.h"

#include "TabletProtocol/Frame.h"

#include <gtest/gtest.h>

using namespace vellox::protocol;
using vellox::platform::Uuid;

namespace {

// Fills all 16 bytes with a nonzero tag, so the identifier can't be mistaken for the all-zero one.
Uuid session(uint8_t tag) {
    Uuid id;
    id.bytes.fill(tag);
    return id;
}

const Uuid A = session(0xA);
const Uuid B = session(0xB);

}  // namespace

TEST(SessionGate, AdmissionTable) {
    struct Row {
        const char* what;
        PeerRole local;
        bool hasSession;
        MessageType type;
        std::optional<Uuid> frameSession;
        uint64_t sequence;
        Admission expected;
    };
    // Rows with a session start from a last sequence of 0. A frame must therefore be numbered at
    // least 1, and the largest step, 1048576, is still allowed while 1048577 is a jump. The stale
    // and jump results carry the lane and the last admitted sequence, not the refused one.
    const Row rows[] = {
        {"mac side never takes helloAck", PeerRole::mac, true, MessageType::helloAck, A, 1,
         Admission::WrongSender{}},
        {"iPad side never takes hello", PeerRole::iPad, true, MessageType::hello, std::nullopt, 1,
         Admission::WrongSender{}},
        {"iPad side never takes penSamples", PeerRole::iPad, true, MessageType::penSamples, A, 1,
         Admission::WrongSender{}},
        {"hello before a session", PeerRole::mac, false, MessageType::hello, std::nullopt, 1,
         Admission::Accepted{}},
        {"helloAck before a session", PeerRole::iPad, false, MessageType::helloAck, A, 9,
         Admission::Accepted{}},
        {"ping before a session", PeerRole::mac, false, MessageType::ping, A, 1,
         Admission::NoSession{}},
        {"ping of another session", PeerRole::mac, true, MessageType::ping, B, 1,
         Admission::WrongSession{}},
        {"ping without a session", PeerRole::mac, true, MessageType::ping, std::nullopt, 1,
         Admission::WrongSession{}},
        {"sequence 0", PeerRole::mac, true, MessageType::ping, A, 0,
         Admission::Stale{Lane::control, 0}},
        {"sequence 1", PeerRole::mac, true, MessageType::ping, A, 1, Admission::Accepted{}},
        {"largest step", PeerRole::mac, true, MessageType::ping, A, 1'048'576,
         Admission::Accepted{}},
        {"one past the largest step", PeerRole::mac, true, MessageType::ping, A, 1'048'577,
         Admission::SequenceJump{Lane::control, 0}},
        {"diagnostics from the mac", PeerRole::iPad, true, MessageType::diagnosticsReport, A, 3,
         Admission::Accepted{}},
    };
    for (const Row& row : rows) {
        // A new gate for each row keeps one row's sequence from affecting the next.
        SessionGate gate(row.local);
        if (row.hasSession) gate.begin(A);
        const Lane laneOfType = lane(row.type);
        EXPECT_EQ(gate.admit(row.type, laneOfType, row.frameSession, row.sequence), row.expected)
            << row.what;
        // Accepted hello and helloAck frames are not recorded: the helloAck numbered 9 leaves its
        // lane at 0. Storing it would make later control frames numbered 1 to 9 stale.
        const bool recorded = row.expected.isAccepted() && row.type != MessageType::hello &&
                              row.type != MessageType::helloAck;
        EXPECT_EQ(gate.lastAdmitted(laneOfType), recorded ? row.sequence : 0) << row.what;
    }
}

TEST(SessionGate, SequencesMoveForwardPerLane) {
    SessionGate gate(PeerRole::mac);
    gate.begin(A);
    EXPECT_TRUE(gate.admit(MessageType::penSamples, Lane::inputStream, A, 10).isAccepted());
    EXPECT_EQ(gate.admit(MessageType::penSamples, Lane::inputStream, A, 10),
              Admission(Admission::Stale{Lane::inputStream, 10}));
    // The result names 10, the last one admitted, though the refused frame was numbered 9.
    EXPECT_EQ(gate.admit(MessageType::penSamples, Lane::inputStream, A, 9),
              Admission(Admission::Stale{Lane::inputStream, 10}));
    // The control lane has its own count, so 4 is fine after 10 on the input stream.
    EXPECT_TRUE(gate.admit(MessageType::ping, Lane::control, A, 4).isAccepted());
    EXPECT_TRUE(gate.admit(MessageType::ping, Lane::control, A, 5).isAccepted());
    // A refused jump stores nothing.
    EXPECT_EQ(gate.admit(MessageType::penSamples, Lane::inputStream, A, 10 + 1'048'577),
              Admission(Admission::SequenceJump{Lane::inputStream, 10}));
    EXPECT_EQ(gate.lastAdmitted(Lane::inputStream), 10u);
    // The step is measured from 10, so 1048586 is the highest sequence allowed here.
    EXPECT_TRUE(
        gate.admit(MessageType::penSamples, Lane::inputStream, A, 10 + 1'048'576).isAccepted());

    // A new session starts every lane again; ending one closes the gate.
    gate.begin(B);
    EXPECT_EQ(gate.lastAdmitted(Lane::inputStream), 0u);
    EXPECT_TRUE(gate.admit(MessageType::ping, Lane::control, B, 1).isAccepted());
    gate.end();
    EXPECT_EQ(gate.admit(MessageType::ping, Lane::control, B, 2),
              Admission(Admission::NoSession{}));
    // Ending the session also clears the counts, although the control lane had admitted 1.
    EXPECT_EQ(gate.lastAdmitted(Lane::control), 0u);
}

TEST(Admission, EqualityComparesLaneAndLast) {
    EXPECT_NE(Admission(Admission::Stale{Lane::control, 1}),
              Admission(Admission::Stale{Lane::video, 1}));
    EXPECT_NE(Admission(Admission::Stale{Lane::control, 1}),
              Admission(Admission::SequenceJump{Lane::control, 1}));
    EXPECT_NE(Admission(Admission::NoSession{}), Admission(Admission::WrongSession{}));
}

// Numbering starts at 1 because a new session's lanes stand at 0, and a gate would call a frame
// numbered 0 stale.
TEST(SequenceCounter, CountsFromOnePerLane) {
    SequenceCounter counter;
    EXPECT_EQ(counter.next(Lane::control), 1u);
    EXPECT_EQ(counter.next(Lane::control), 2u);
    EXPECT_EQ(counter.next(Lane::control), 3u);
    EXPECT_EQ(counter.next(Lane::video), 1u);
}

TEST(VersionNegotiation, PicksTheHighestSharedVersion) {
    // The ranges 1 to 3 and 2 to 5 share 2 and 3, so 3 wins. Swapping the sides below must give
    // the same answer, or the two peers could settle on different versions.
    EXPECT_EQ(VersionNegotiation::negotiate({1, 3}, {2, 5}), 3);
    EXPECT_EQ(VersionNegotiation::negotiate({1, 1}, {2, 2}), std::nullopt);
    EXPECT_EQ(VersionNegotiation::negotiate({4, 4}, {4, 4}), 4);
    EXPECT_EQ(VersionNegotiation::negotiate({2, 5}, {1, 3}), 3);
}

TEST(SessionGate, AdmitsFramesOnTheirMessagesLane) {
    SessionGate gate(PeerRole::mac);
    gate.begin(A);
    // The phase decides the lane of a batch: began and ended use the transition lane, moved the
    // input stream.
    auto samples = [](uint64_t sequence, PencilPhase phase) {
        const WirePenSample sample(1, 2, {}, phase, SampleOrigin::measured, {}, {}, {},
                                   UnitValue16{1}, {}, {}, std::nullopt, std::nullopt);
        return Frame(A, sequence, {}, PenSamples({sample}));
    };
    EXPECT_TRUE(gate.admit(samples(5, PencilPhase::contactBegan)).isAccepted());
    EXPECT_EQ(gate.lastAdmitted(Lane::inputTransition), 5u);
    // A mid-stroke batch is on the datagram lane, which has seen nothing yet.
    EXPECT_TRUE(gate.admit(samples(1, PencilPhase::contactMoved)).isAccepted());
    // The transition lane stands at 5, so 5 is stale. Had this batch gone to the input stream,
    // which stands at 1, it would have been admitted.
    EXPECT_EQ(gate.admit(samples(5, PencilPhase::contactEnded)),
              Admission(Admission::Stale{Lane::inputTransition, 5}));
    // A hello needs no session identifier even while a session is open, and its sequence 9 isn't
    // stored.
    EXPECT_TRUE(gate.admit(Frame(std::nullopt, 9, {}, Hello({1, 1}, {}, 1200, "1"))).isAccepted());
    EXPECT_EQ(gate.lastAdmitted(Lane::control), 0u);
}
