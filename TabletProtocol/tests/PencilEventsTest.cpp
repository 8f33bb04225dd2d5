/*
 * Checks the byte layout and the refusal rules of the proximity, pencil interaction and express
 * key messages. Values built in code are encoded, compared with bytes written by hand and read
 * back, while damaged byte arrays go straight to the decoder. Errors are compared whole, field
 * name included, so cases with two faults also fix which one is reported first.
 */
#include "TabletProtocol/PencilEvents.h"

#include "TabletProtocol/tests/PayloadTestSupport.h"

#include <gtest/gtest.h>

using namespace vellox::protocol;
using namespace vellox::protocol::testing;

namespace {

using Kind = PencilInteractionKind;
using Phase = PencilInteractionPhase;
using Action = PencilPreferredAction;

const char* const kindPhaseRule =
    "double-tap is discrete; squeeze has began/changed/ended/cancelled";

// Lays out the 28-byte payload by hand, so that combinations the constructor refuses can still
// reach the decoder. Kind, phase and action take bytes 0 to 2, the time bytes 3 to 10, the pose
// flag byte 11, and the pose measures the last 16 with roll at the end.
Bytes interaction(uint8_t kind, uint8_t phase, uint8_t action, uint8_t poseFlags,
                  uint16_t roll = 0) {
    Bytes b;
    put8(b, kind);
    put8(b, phase);
    put8(b, action);
    put64(b, 77);
    put8(b, poseFlags);
    put32(b, 0);
    put32(b, 0);
    put16(b, 0);
    put16(b, 0);
    put16(b, 0);
    put16(b, roll);
    return b;
}

}  // namespace

TEST(ProximityChange, RoundTripAndRefusal) {
    const ProximityChange change{ProximityState::entered, {123456789}};
    expectRoundTrip(change);
    // 123456789 is 0x075BCD15, so 0x15 comes first; the state takes byte 0 and the time the eight
    // bytes after it.
    EXPECT_EQ(encoded(change), (Bytes{1, 0x15, 0xCD, 0x5B, 0x07, 0, 0, 0, 0}));
    Bytes bad = encoded(change);
    bad[0] = 2;
    EXPECT_EQ(decodeFailure<ProximityChange>(bad), unknownEnum("state", 2));
    // State 0 is accepted, so decoding reaches the time and finds only two of its eight bytes.
    EXPECT_EQ(decodeFailure<ProximityChange>(Bytes{0, 1, 2}), truncated("capturedAt"));
}

TEST(PencilInteraction, KindAndPhaseRule) {
    struct Case {
        Kind kind;
        Phase phase;
        bool valid;
    };
    const Case cases[] = {
        {Kind::doubleTap, Phase::discrete, true}, {Kind::doubleTap, Phase::began, false},
        {Kind::squeeze, Phase::discrete, false},  {Kind::squeeze, Phase::began, true},
        {Kind::squeeze, Phase::cancelled, true},
    };
    for (const Case& c : cases) {
        const auto error =
            failure([&] { PencilInteraction(c.kind, c.phase, Action::ignore, {1}, std::nullopt); });
        EXPECT_EQ(error, c.valid ? std::nullopt : std::optional(inconsistent(kindPhaseRule)))
            << static_cast<int>(c.kind) << " " << static_cast<int>(c.phase);
    }
}

TEST(PencilInteraction, RoundTripsWithAndWithoutAPose) {
    const HoverPose pose{SurfacePoint(UnitValue32{1}, UnitValue32{0xFFFFFFFFu}), UnitValue16{9},
                         Altitude16{10}, Turn16{11}, Turn16{12}};
    const PencilInteraction squeeze(Kind::squeeze, Phase::changed, Action::runSystemShortcut, {42},
                                    pose);
    expectRoundTrip(squeeze);
    // With a pose the payload fills the limit for its type exactly, so a longer layout needs a
    // higher limit too.
    EXPECT_EQ(encoded(squeeze).size(), maxPayloadBytes(MessageType::pencilInteraction));
    const PencilInteraction tap(Kind::doubleTap, Phase::discrete, Action::unknown, {42},
                                std::nullopt);
    expectRoundTrip(tap);
    EXPECT_EQ(encoded(tap)[2], 255);
}

TEST(PencilInteraction, DecoderRefusals) {
    struct Case {
        const char* what;
        Bytes bytes;
        WireError expected;
    };
    // Fields ahead of the bad one hold accepted values, otherwise an earlier check would answer
    // first. In the last row kind 1 and phase 1 are both known codes, and only the pairing is
    // refused.
    const Case cases[] = {
        {"kind 0", interaction(0, 0, 0, 0), unknownEnum("kind", 0)},
        {"kind 3", interaction(3, 0, 0, 0), unknownEnum("kind", 3)},
        {"phase 5", interaction(1, 5, 0, 0), unknownEnum("phase", 5)},
        {"action 7", interaction(1, 0, 7, 0), unknownEnum("preferredAction", 7)},
        {"poseFlags 2", interaction(1, 0, 0, 2), unknownEnum("poseFlags", 2)},
        {"absent pose with roll", interaction(1, 0, 0, 0, 1),
         inconsistent("absent hover pose is not zero")},
        {"kind and phase after the pose", interaction(1, 1, 0, 0), inconsistent(kindPhaseRule)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeFailure<PencilInteraction>(c.bytes), c.expected) << c.what;

    // Flag 1 makes an all-zero pose a present one. Action 255 decodes to unknown, whereas 7 is an
    // error.
    const PencilInteraction zeroPose = decoded<PencilInteraction>(interaction(1, 0, 255, 1));
    EXPECT_EQ(zeroPose.hoverPose(), HoverPose{});
    EXPECT_EQ(zeroPose.preferredAction(), Action::unknown);
}

TEST(ExpressKeyEvent, RulesAndWireForm) {
    const ExpressKeyEvent down(3, 15, KeyTransition::down, {9});
    expectRoundTrip(down);
    EXPECT_EQ(encoded(down), (Bytes{3, 0, 0, 0, 15, 1, 9, 0, 0, 0, 0, 0, 0, 0}));

    EXPECT_EQ(failure([] { ExpressKeyEvent(3, 16, KeyTransition::up, {}); }), outOfRange("keyID"));
    // Both arguments are bad here, and the revision is the one reported.
    EXPECT_EQ(failure([] { ExpressKeyEvent(0, 16, KeyTransition::up, {}); }),
              outOfRange("layoutRevision"));

    Bytes bad = encoded(down);
    bad[5] = 2;
    EXPECT_EQ(decodeFailure<ExpressKeyEvent>(bad), unknownEnum("transition", 2));
    bad = encoded(down);
    bad[4] = 16;
    EXPECT_EQ(decodeFailure<ExpressKeyEvent>(bad), outOfRange("keyID"));
    // Byte 4 still holds the bad key 16, so this shows the decoder checking the revision first, as
    // the constructor does.
    bad[0] = 0;
    EXPECT_EQ(decodeFailure<ExpressKeyEvent>(bad), outOfRange("layoutRevision"));
}
