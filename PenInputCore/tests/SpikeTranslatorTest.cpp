/*
 * Walks a translator that turns pen packets into actions such as enter, down, drag and up, based
 * on its phase, the pointer in use, the current stroke and the last sequence number. The fixture
 * sends each packet to the translator and applies the returned actions to a separate state
 * machine. That machine must accept every action and end in the same phase, so a walk checks both
 * the expected list and its legality. Both objects keep their state between runs within a test, so
 * a later run goes on where the earlier one stopped.
 */
#include "PenInputCore/SpikeTranslator.h"
#include "PenInputCore/PenStateMachine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace vellox::probe;

namespace {

using Kind = SpikePacket::Kind;
using A = ProbeAction;
using Actions = SpikeTranslator::Actions;

// One packet of a walk and what it must yield; `stale` marks a refused packet.
struct Step {
    Kind kind;
    uint8_t stroke = 0;
    bool eraser = false;
    Actions expected = {};
    bool stale = false;
};

class TranslatorWalk : public ::testing::Test {
protected:
    SpikeTranslator translator;
    PenStateMachine machine;  // follows every action handed out
    uint32_t sequence = 100;

    // Uses up one sequence number even if the packet is refused. Tests set the member beforehand
    // to send a chosen number.
    SpikeTranslator::Outcome send(Kind kind, uint8_t stroke = 0, bool eraser = false) {
        SpikePacket packet{
            .sequence = sequence++, .kind = kind, .stroke = stroke, .eraser = eraser};
        return translator.translate(packet);
    }

    // Actions made without a packet go through the machine too; otherwise it would fall behind and
    // the next walk would fail its phase check.
    Actions exit() {
        Actions actions = translator.exitActions();
        for (ProbeAction action : actions)
            machine.apply(action);
        EXPECT_EQ(machine.phase, translator.phase);
        return actions;
    }

    void run(const std::vector<Step>& steps) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            auto outcome = send(step.kind, step.stroke, step.eraser);
            if (step.stale) {
                EXPECT_TRUE(std::holds_alternative<SpikeTranslator::Stale>(outcome)) << i;
                // A refused packet yields no actions, so the machine has nothing to follow.
                continue;
            }
            // Ends only this run, not the calling test, which goes on to its own checks
            // afterwards.
            ASSERT_TRUE(std::holds_alternative<Actions>(outcome)) << i;
            const Actions& actions = std::get<Actions>(outcome);
            EXPECT_EQ(actions, step.expected) << "step " << i;
            // Everything handed out obeys the state machine and ends where the translator is.
            for (ProbeAction action : actions)
                EXPECT_NO_THROW(machine.apply(action)) << i;
            EXPECT_EQ(machine.phase, translator.phase) << i;
        }
    }
};

}  // namespace

TEST_F(TranslatorWalk, AStroke) {
    run({
        {Kind::hover, 0, false, {A::proximityEnter, A::hover}},
        {Kind::hover, 0, false, {A::hover}},
        {Kind::contact, 1, false, {A::down}},
        {Kind::contact, 1, false, {A::drag}},
        {Kind::lift, 1, false, {A::up}},
        {Kind::lift, 0, false, {}},
        {Kind::hover, 0, false, {A::hover}},
        {Kind::exitProximity, 0, false, {A::proximityExit}},
        {Kind::exitProximity, 0, false, {}},
    });
    EXPECT_EQ(translator.phase, PenPhase::outOfProximity);
}

// Packets may be lost, so any kind can follow any phase. A contact from afar must enter first, and
// an exit during contact must lift first.
TEST_F(TranslatorWalk, FromEveryPhase) {
    run({
        {Kind::contact, 3, false, {A::proximityEnter, A::down}},
        {Kind::hover, 0, false, {A::up, A::hover}},
        {Kind::contact, 0, false, {A::down}},
        {Kind::exitProximity, 0, false, {A::up, A::proximityExit}},
        {Kind::lift, 0, false, {}},
        {Kind::contact, 2, false, {A::proximityEnter, A::down}},
    });
    EXPECT_EQ(translator.contactStroke, 2);
}

// Stroke 0 means the id is unknown. Going from 3 to 4 while touching shows that a lift was missed,
// so the old stroke ends and a new one begins. An unknown id in between is only a drag and leaves
// the remembered 4 in place.
TEST_F(TranslatorWalk, NewStrokeOnlyWhenBothStrokeIdsAreKnownAndDiffer) {
    run({
        {Kind::contact, 3, false, {A::proximityEnter, A::down}},
        {Kind::contact, 4, false, {A::up, A::down}},
    });
    EXPECT_EQ(translator.contactStroke, 4);
    run({
        {Kind::contact, 0, false, {A::drag}},
        {Kind::contact, 4, false, {A::drag}},
    });
    EXPECT_EQ(translator.contactStroke, 4);

    // A touch that began without a stroke id never splits.
    translator = SpikeTranslator{};
    machine = PenStateMachine{};
    run({
        {Kind::contact, 0, false, {A::proximityEnter, A::down}},
        {Kind::contact, 7, false, {A::drag}},
    });
    EXPECT_EQ(translator.contactStroke, 0);
    // Leaving contact forgets the stroke.
    run({{Kind::lift, 7, false, {A::up}}});
    EXPECT_EQ(translator.contactStroke, 0);
}

TEST_F(TranslatorWalk, PointerSwitchWhileHovering) {
    run({
        {Kind::hover, 0, false, {A::proximityEnter, A::hover}},
        {Kind::hover, 0, true, {A::proximityExit, A::proximityEnter, A::hover}},
    });
    EXPECT_EQ(translator.pointer, PenPointer::eraser);
    // A contact may switch the pointer as well, provided the pen was not touching before: the old
    // pointer leaves and the new one enters before the down.
    run({{Kind::contact, 1, false, {A::proximityExit, A::proximityEnter, A::down}}});
    EXPECT_EQ(translator.pointer, PenPointer::pen);
}

TEST_F(TranslatorWalk, PointerSwitchWaitsForTheLift) {
    run({
        {Kind::contact, 1, false, {A::proximityEnter, A::down}},
        {Kind::contact, 1, true, {A::drag}},
    });
    EXPECT_EQ(translator.pointer, PenPointer::pen);
    // The up belongs to the pointer that went down, so the lift does not switch either, though it
    // already reports the eraser.
    run({{Kind::lift, 1, true, {A::up}}});
    EXPECT_EQ(translator.pointer, PenPointer::pen);
    // Hovering with lift or exit packets does not switch either.
    run({{Kind::lift, 0, true, {}}});
    EXPECT_EQ(translator.pointer, PenPointer::pen);
    run({{Kind::hover, 0, true, {A::proximityExit, A::proximityEnter, A::hover}}});
    EXPECT_EQ(translator.pointer, PenPointer::eraser);
    run({{Kind::exitProximity, 0, false, {A::proximityExit}}});
    EXPECT_EQ(translator.pointer, PenPointer::eraser);
    // Out of proximity the switch is silent.
    run({{Kind::lift, 0, false, {}}});
    // No pointer is near, so none has to leave and the change needs no actions.
    EXPECT_EQ(translator.pointer, PenPointer::pen);
}

TEST_F(TranslatorWalk, StaleAndOutOfOrderPackets) {
    sequence = 5;
    run({{Kind::hover, 0, false, {A::proximityEnter, A::hover}}});
    const SpikeTranslator before = translator;
    sequence = 5;
    run({{Kind::contact, 1, false, {}, true}});  // equal: stale
    sequence = 2;
    run({{Kind::contact, 1, false, {}, true}});  // behind
    // The number is set again before each packet because send moves it on even after a refusal.
    sequence = 5 + 0x80000000u;
    run({{Kind::contact, 1, false, {}, true}});  // 2^31 ahead counts as behind
    EXPECT_EQ(translator, before) << "stale packets change nothing";

    // A distance of 2^31 - 1 is the farthest that still counts as ahead, one less than the refused
    // packet above.
    sequence = 5 + 0x7FFFFFFFu;
    run({{Kind::hover, 0, false, {A::hover}}});
}

TEST_F(TranslatorWalk, SequenceIsRecordedWithoutActions) {
    sequence = 40;
    auto outcome = send(Kind::lift);
    EXPECT_EQ(outcome, SpikeTranslator::Outcome(Actions{}));
    // The lift did nothing out of proximity, yet its number counts, so the hover that reuses 40 is
    // stale.
    EXPECT_EQ(translator.lastSequence, 40u);
    sequence = 40;
    EXPECT_TRUE(std::holds_alternative<SpikeTranslator::Stale>(send(Kind::hover)));
}

TEST_F(TranslatorWalk, SequenceWraps) {
    sequence = 0xFFFFFFFF;
    run({{Kind::hover, 0, false, {A::proximityEnter, A::hover}}});
    // The increment in send wrapped from the largest 32-bit value to 0, which the translator must
    // take as one step ahead; a plain greater-than would refuse every packet from here on.
    EXPECT_EQ(sequence, 0u);
    run({{Kind::hover, 0, false, {A::hover}}});
    EXPECT_TRUE(translator.isNewer(1));
    EXPECT_FALSE(translator.isNewer(0));
    EXPECT_FALSE(translator.isNewer(0xFFFFFFFF));
}

TEST_F(TranslatorWalk, ExitActionsAndForgetSequence) {
    EXPECT_TRUE(exit().empty());
    run({{Kind::contact, 6, false, {A::proximityEnter, A::down}}});
    EXPECT_EQ(exit(), (Actions{A::up, A::proximityExit}));
    EXPECT_EQ(translator.phase, PenPhase::outOfProximity);
    EXPECT_EQ(translator.contactStroke, 0);
    run({{Kind::hover, 0, false, {A::proximityEnter, A::hover}}});
    EXPECT_EQ(exit(), (Actions{A::proximityExit}));

    // A release keeps the last sequence; a new session forgets it.
    sequence = 3;
    run({{Kind::hover, 0, false, {}, true}});
    translator.forgetSequence();
    // The refused packet used up the 3, so it is set again to show that the very same number is
    // accepted once the old one is forgotten.
    sequence = 3;
    run({{Kind::hover, 0, false, {A::proximityEnter, A::hover}}});
}
