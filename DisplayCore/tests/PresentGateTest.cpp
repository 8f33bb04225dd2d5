/*
 * Exercises a gate that lets one picture be drawn at a time and keeps at most one more waiting.
 * Offers enter it, presented reports the end of a draw and hands back the waiting picture as the
 * next one in flight, and resume starts a picture left waiting by a hold.
 */
#include <gtest/gtest.h>

#include "DisplayCore/PresentGate.h"

namespace vellox::display {
namespace {

using Gate = PresentGate<int>;

TEST(PresentGateTest, KeepsOneInFlightAndTheNewestWaiting) {
    Gate gate;
    EXPECT_EQ(gate.offer(1, false), Gate::Action{Gate::Render{1}});
    EXPECT_EQ(gate.offer(2, false), Gate::Action{Gate::Held{}});
    EXPECT_EQ(gate.offer(3, false), Gate::Action{Gate::Held{}});
    // Picture 3 took the place of 2. Offer 4 below finds the waiting place empty, so the count
    // stays at 1.
    EXPECT_EQ(gate.skipped(), 1);
    EXPECT_EQ(gate.presented(), 3);  // drawn next, still in flight
    EXPECT_TRUE(gate.inFlight());
    EXPECT_EQ(gate.offer(4, false), Gate::Action{Gate::Held{}});
    EXPECT_EQ(gate.presented(), 4);
    EXPECT_EQ(gate.presented(), std::nullopt);
    EXPECT_FALSE(gate.inFlight());
    EXPECT_EQ(gate.offer(5, false), Gate::Action{Gate::Render{5}});
    EXPECT_EQ(gate.skipped(), 1);
}

TEST(PresentGateTest, HoldAndResume) {
    Gate gate;
    EXPECT_EQ(gate.offer(1, true), Gate::Action{Gate::Held{}});
    EXPECT_EQ(gate.offer(2, true), Gate::Action{Gate::Held{}});
    EXPECT_EQ(gate.skipped(), 1);
    EXPECT_EQ(gate.resume(), 2);
    EXPECT_TRUE(gate.inFlight());
    EXPECT_EQ(gate.resume(), std::nullopt);  // nothing waiting
    gate.offer(3, false);                    // held behind 2
    EXPECT_EQ(gate.resume(), std::nullopt);  // 2 still in flight
    EXPECT_EQ(gate.presented(), 3);
    EXPECT_EQ(gate.presented(), std::nullopt);

    // An unheld offer replaces a picture an earlier hold left waiting.
    gate.offer(4, true);
    // Nothing is in flight, so 5 is drawn at once and the older 4 counts as skipped.
    EXPECT_EQ(gate.offer(5, false), Gate::Action{Gate::Render{5}});
    EXPECT_EQ(gate.waiting(), std::nullopt);
    EXPECT_EQ(gate.skipped(), 2);
}

}  // namespace
}  // namespace vellox::display
