#include "DisplayCore/DisplayStrokeGate.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vellox::display;
using Hold = DisplayStrokeGate::Hold;
using Pass = DisplayStrokeGate::Pass;

namespace {

struct Sample {
    bool touching;
    bool inProgress;
    bool inFront;  // what the shown-window check would answer
    DisplayStrokeGate::Verdict expected;
    bool checkAsked;
};

void run(DisplayStrokeGate& gate, const std::vector<Sample>& samples) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& s = samples[i];
        bool asked = false;
        const auto verdict = gate.verdict(s.touching, s.inProgress, [&] {
            asked = true;
            return s.inFront;
        });
        EXPECT_EQ(verdict, s.expected) << "sample " << i;
        EXPECT_EQ(asked, s.checkAsked) << "sample " << i;
    }
}

}  // namespace

TEST(DisplayStrokeGate, HoldsACoveredStrokeUntilThePenLifts) {
    DisplayStrokeGate gate;
    run(gate, {
                  {false, false, false, Pass{}, false},    // hover never asks
                  {true, false, false, Hold{true}, true},  // lands on a covered spot
                  {true, true, true, Hold{false}, false},  // rest of the stroke is held
                  {true, true, true, Hold{false}, false},
                  {false, true, true, Pass{}, false},  // lift passes and ends the hold
                  {true, false, true, Pass{}, true},   // next stroke starts fresh
                  {true, true, false, Pass{}, false},  // covered mid-stroke: not held
                  {false, true, false, Pass{}, false},
              });
    EXPECT_FALSE(gate.holding());
}

TEST(DisplayStrokeGate, ResetMidStrokeLetsTheRestThrough) {
    DisplayStrokeGate gate;
    run(gate, {{true, false, false, Hold{true}, true}});
    gate.reset();
    run(gate, {
                  {true, true, false, Pass{}, false},  // stroke already in progress
                  {false, true, false, Pass{}, false},
                  {true, false, false, Hold{true}, true},  // the next covered stroke is held
              });
}
