/*
 * Checks how a byte stream that outlives single sessions is handed from one session to the next.
 * After begin, complete messages are decoded and skipped until a hello with the peer's role and
 * the expected proof arrives; from there on they go to that session's receiver core. A close from
 * the core ends the session and drops the core, yet a later begin can start another on the same
 * stream. Bytes that cannot be parsed end the stream itself. The last test covers the gate that
 * hands out each expected cable session once.
 */
#include <gtest/gtest.h>

#include "DisplayCore/SharedStreamSession.h"

namespace vellox::display {
namespace {

using Bytes = std::vector<uint8_t>;
using Core = VideoReceiverCore;
constexpr uint64_t t0 = 5'000'000'000;

// Only the first proof varies, so a test can make a hello that is well formed but belongs to a
// different session.
VideoProofs proofs(uint8_t mac = 0x11) {
    return {*VideoProof::make(Bytes(16, mac)), *VideoProof::make(Bytes(16, 0x22))};
}

Bytes encoded(VideoMessage message) {
    return message.encoded();
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Looks at the last action because nothing may follow a close.
bool closes(const Core::Actions& actions) {
    return !actions.empty() && std::holds_alternative<Core::Close>(actions.back());
}

TEST(SharedStreamSessionTest, SkipsEverythingUntilTheCurrentSessionsHello) {
    const auto security = VideoSecurity::wifi(proofs());
    SharedStreamSession stream;
    EXPECT_TRUE(stream.receive(encoded({ClockPong{1, 2, 3, 4}}), t0).empty());
    EXPECT_EQ(stream.skipped(), 1);

    stream.begin(7, security, t0, {});
    Bytes wrongProof = encoded({VideoHello::mac(*VideoProof::make(Bytes(16, 0x12)))});
    VideoHello ownRole = VideoHello::mac(security.hello.mac);
    // The proof is right but the role is the receiver's own, so this hello must not start the
    // session.
    ownRole.role = VideoPeer::iPad;
    const auto tail = concat({
        encoded({ClockPong{1, 2, 3, 4}}),
        encoded({VideoSlice::make(3, false, 0, 1, 1, 0, 0, 0, 0, Bytes{9})}),
        encoded({SealedMessage{0, Bytes(10), Bytes(16)}}),
        wrongProof,
        encoded({ownRole}),
    });
    // The tail arrives split anywhere.
    EXPECT_TRUE(stream.receive(std::span(tail).first(5), t0).empty());
    EXPECT_TRUE(stream.receive(std::span(tail).subspan(5), t0).empty());
    // One message before begin plus the five in the tail; the count carries over begin, and the
    // split message counts once.
    EXPECT_EQ(stream.skipped(), 6);
    EXPECT_FALSE(stream.core()->peerReady());

    const auto answered = stream.receive(encoded({VideoHello::mac(security.hello.mac)}), t0);
    EXPECT_EQ(answered.size(), 2u);
    EXPECT_TRUE(stream.withCore([](Core& core) { return core.peerReady(); }).value());
    // From now on the core's own rules apply: a second hello closes it.
    EXPECT_TRUE(closes(stream.receive(encoded({VideoHello::mac(security.hello.mac)}), t0)));
    EXPECT_FALSE(stream.core().has_value());
    EXPECT_FALSE(stream.withCore([](Core& core) { return core.peerReady(); }).has_value());
}

TEST(SharedStreamSessionTest, ACloseStopsTheCallAndABadStreamFailsForGood) {
    const auto security = VideoSecurity::wifi(proofs());
    SharedStreamSession stream;
    stream.begin(1, security, t0, {});
    stream.receive(encoded({VideoHello::mac(security.hello.mac)}), t0);
    const auto two = concat(
        {encoded({SealedMessage{0, Bytes(10), Bytes(16)}}), encoded({ClockPong{1, 2, 3, 4}})});
    // The pong behind the sealed message produces no action, because the close ends the handling
    // of this call. Before the hello, the same sealed message was merely skipped.
    const auto actions = stream.receive(two, t0);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(std::get<Core::Close>(actions[0]).reason, "sealed message on a TLS stream");
    EXPECT_FALSE(stream.core().has_value());

    // A session closed by its core leaves the stream usable, so the next begin works.
    stream.begin(2, security, t0, {});
    const auto bad = stream.receive(Bytes{'X', 'X', 2, 1, 0, 0, 0, 0}, t0);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(std::get<Core::Close>(bad[0]).reason.rfind("video stream error: ", 0), 0u);
    EXPECT_TRUE(stream.streamFailure().has_value());
    // Even a valid hello is ignored now, since message boundaries are lost once parsing has
    // failed.
    EXPECT_TRUE(stream.receive(encoded({VideoHello::mac(security.hello.mac)}), t0).empty());
    EXPECT_TRUE(stream.tick(t0 + 10'000'000'000).empty());
}

TEST(SharedStreamSessionTest, TickClosesASilentSession) {
    SharedStreamSession stream;
    EXPECT_TRUE(stream.tick(t0).empty());
    stream.begin(1, VideoSecurity::wifi(proofs()), t0, {});
    // One nanosecond past 3 s without a hello is enough to close.
    EXPECT_TRUE(closes(stream.tick(t0 + 3'000'000'001)));
    EXPECT_FALSE(stream.core().has_value());
}

TEST(CableSessionGateTest, GivesEachExpectedSessionOutOnce) {
    CableSessionGate gate;
    EXPECT_EQ(gate.take(), std::nullopt);
    gate.expect(4);
    EXPECT_EQ(gate.take(), 4u);
    EXPECT_EQ(gate.take(), std::nullopt);
    gate.expect(5);
    EXPECT_EQ(gate.take(), 5u);
}

}  // namespace
}  // namespace vellox::display
