/*
 * Checks the stroke that ProbePlanner::plan lays out and the text ProbePlanFormatter prints for
 * it. The tests build a configuration, pass it through planFor on one fixed display, and then read
 * the resulting steps by index. Those indices depend on the rate and the durations, so changing a
 * default configuration value shifts nearly every number here. The formatter tests compare whole
 * strings, which makes spacing, rounding and the order of parts matter. The last test covers
 * configurations without hover, a rect beyond the display, and the limit on plan length.
 */
#include "tools/tablet-probe/ProbePlanner.h"
#include "PenInputCore/ProbeError.h"
#include "tools/tablet-probe/ProbePlanFormatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vellox::probe;

namespace {

// Shared by every plan here. With the origin at zero, a tablet coordinate is simply the screen
// coordinate divided by the width or height, times 32767.
const DisplayRect display(0, 0, 1920, 1080);

// Without a rect the drawing area is the display inset by the configuration's margin. An explicit
// rect replaces that inset, so the margin then has no effect on it.
ProbePlan planFor(const ProbeConfiguration& configuration, std::optional<DisplayRect> rect = {}) {
    return ProbePlanner::plan(configuration, TabletSpace::standard,
                              rect.value_or(display.inset(configuration.margin)), display);
}

// Reduces a plan to its action order, so that a whole sequence can be compared in one expectation.
std::vector<ProbeAction> actions(const ProbePlan& plan) {
    std::vector<ProbeAction> result;
    for (const ProbeStep& step : plan.steps)
        result.push_back(step.event.action);
    return result;
}

}  // namespace

TEST(ProbePlanner, DefaultStroke) {
    const ProbePlan plan = planFor(ProbeConfiguration());
    // One enter, 240 hovers, one down, 480 drags, one up, 240 hovers and one exit make 964: a
    // second of hover on each side of a two-second stroke at 240 Hz.
    ASSERT_EQ(plan.steps.size(), 964u);
    // A 240 Hz interval is 4,166,666.67 ns, rounded here to the nearest whole nanosecond.
    EXPECT_EQ(plan.intervalNanoseconds, 4'166'667u);
    EXPECT_EQ(plan.steps.back().offsetNanoseconds, 963u * 4'166'667u);
    // The default margin takes a fifth of the display from each side: 0.2 x 1920 = 384 and 0.2 x
    // 1080 = 216.
    EXPECT_EQ(plan.drawingRect, DisplayRect(384, 216, 1152, 648));
    EXPECT_EQ(plan.display, display);

    // Step by step: enter, 240 hovers in, down, 480 drags, up, 240 hovers out, exit.
    EXPECT_EQ(plan.steps[0].event.action, ProbeAction::proximityEnter);
    EXPECT_EQ(plan.steps[240].event.action, ProbeAction::hover);
    EXPECT_EQ(plan.steps[241].event.action, ProbeAction::down);
    EXPECT_EQ(plan.steps[242].event.action, ProbeAction::drag);
    EXPECT_EQ(plan.steps[721].event.action, ProbeAction::drag);
    EXPECT_EQ(plan.steps[722].event.action, ProbeAction::up);
    EXPECT_EQ(plan.steps[962].event.action, ProbeAction::hover);
    EXPECT_EQ(plan.steps[963].event.action, ProbeAction::proximityExit);

    // The hover in ends where the pen touches down.
    EXPECT_EQ(plan.steps[240].event.sample.location(), plan.steps[241].event.sample.location());
    const PenSample& down = plan.steps[241].event.sample;
    EXPECT_EQ(down.location(), (ScreenPoint{384, 540}));
    // 384 / 1920 x 32767 = 6553.4 gives 6553, while 540 / 1080 x 32767 = 16383.5 gives 16384, so
    // the conversion rounds to nearest rather than truncating.
    EXPECT_EQ(down.tabletPoint(), (TabletPoint{6553, 16384}));
    EXPECT_EQ(down.pressure(), ProbePlanner::minimumContactPressure);

    // Drag k of 480 sits at index 241 + k. Pressure follows sin(pi x k / 480) with a floor, and
    // rotation grows evenly by 90 / 480 degrees per drag.
    const PenSample& firstDrag = plan.steps[242].event.sample;
    EXPECT_EQ(firstDrag.pressure(), 0.02) << "sin(pi/480) is below the floor";
    EXPECT_DOUBLE_EQ(firstDrag.rotationDegrees(), 90.0 / 480);
    // Halfway, at k = 240, the sine for pressure peaks at 1 and the wave is back on the centre
    // line of the rect.
    const PenSample& middle = plan.steps[241 + 240].event.sample;
    EXPECT_DOUBLE_EQ(middle.pressure(), 1.0);
    EXPECT_NEAR(middle.location().y, 540, 1e-9);
    // The wave swings 0.4 of the rect's height around its centre: 540 - 0.4 x 648 = 280.8, the
    // same as a tenth of the height below the top edge.
    const PenSample& quarter = plan.steps[241 + 120].event.sample;
    EXPECT_NEAR(quarter.location().y, 216 + 648 * 0.1, 1e-9) << "near the top at a quarter";
    // The stroke finishes at the right edge, 384 + 1152 = 1536. The sine is practically zero
    // there, so the floor supplies the pressure again.
    const PenSample& lastDrag = plan.steps[721].event.sample;
    EXPECT_EQ(lastDrag.pressure(), 0.02);
    EXPECT_EQ(lastDrag.rotationDegrees(), 90);
    EXPECT_NEAR(lastDrag.location().x, 1536, 1e-9);
    EXPECT_NEAR(lastDrag.location().y, 540, 1e-9);

    // The range runs from the down to the last drag. The up at 722 is left out because the floor
    // is checked for contact samples.
    for (std::size_t k = 241; k <= 721; ++k) {
        EXPECT_GE(plan.steps[k].event.sample.pressure(), ProbePlanner::minimumContactPressure);
    }
    // Offsets are exact multiples of the rounded interval, so a step's due time follows from its
    // index alone.
    for (std::size_t k = 0; k < plan.steps.size(); ++k) {
        EXPECT_EQ(plan.steps[k].offsetNanoseconds, k * 4'166'667u);
        EXPECT_EQ(plan.steps[k].event.pointer, PenPointer::pen);
    }
}

TEST(ProbePlanner, DryRunLines) {
    StrokeOptions options;
    const ProbePlan plan = planFor(options.configuration);
    // The last offset is 963 x 4,166,667 = 4,012,500,321 ns, which the summary shows with three
    // places as 4.013 s.
    EXPECT_EQ(ProbePlanFormatter::summary(plan, options),
              (std::vector<std::string>{
                  "mode: tablet  proximity: tabletProximityEvent",
                  "rate: 240 Hz  hover: 1.00 s  stroke: 2.00 s  countdown: 5 s",
                  "display: x=0.0 y=0.0 w=1920.0 h=1080.0",
                  "drawing rect: x=384.0 y=216.0 w=1152.0 h=648.0",
                  "events: 964 (proximityEnter=1 hover=480 down=1 drag=480 up=1 proximityExit=1); "
                  "last at +4.013 s",
              }));
    // Passing no encoded event gives the "not posted in this mode" ending. The action name is
    // padded so that the coordinates line up between lines.
    EXPECT_EQ(ProbePlanFormatter::line(plan.steps.front(), std::nullopt),
              "+0.0000s proximityEnter (499.2, 313.2) p=0.000 tilt=(0.60, 0.00) rot=0.0"
              "  -> (not posted in this mode)");
    EXPECT_EQ(ProbePlanFormatter::line(plan.steps.back(), std::nullopt),
              "+4.0125s proximityExit  (1420.8, 766.8) p=0.000 tilt=(-0.60, -0.00) rot=90.0"
              "  -> (not posted in this mode)");

    // Field assignments in their order, the marker left out, doubles with three places.
    const EncodedEvent encoded{EncodedEventKind::leftMouseDown,
                               {384, 540},
                               {{ProbeField::mouseEventButtonNumber, int64_t{0}},
                                {ProbeField::eventSourceUserData, eventSourceMarker},
                                {ProbeField::tabletEventPointPressure, 0.02},
                                {ProbeField::tabletEventPointX, int64_t{-6553}}},
                               std::nullopt,
                               std::nullopt,
                               std::nullopt};
    // The event is built by hand, so the bracketed part depends on its fields alone and the part
    // before the arrow on step 241, the down.
    EXPECT_EQ(ProbePlanFormatter::line(plan.steps[241], encoded),
              "+1.0042s down           (384.0, 540.0) p=0.020 tilt=(0.60, 0.00) rot=0.0"
              "  -> leftMouseDown [mouseEventButtonNumber=0 tabletEventPointPressure=0.020 "
              "tabletEventPointX=-6553]");
}

TEST(ProbePlanner, OtherConfigurations) {
    // No hover: the exit happens where the stroke ended.
    ProbeConfiguration noHover(0, 0, 0.5, 30, 0);
    const ProbePlan still = planFor(noHover);
    std::vector<ProbeAction> expected{ProbeAction::proximityEnter, ProbeAction::down};
    // Half a second at 30 Hz gives 15 drags.
    expected.insert(expected.end(), 15, ProbeAction::drag);
    expected.insert(expected.end(), {ProbeAction::up, ProbeAction::proximityExit});
    EXPECT_EQ(actions(still), expected);
    EXPECT_EQ(still.steps.back().event.sample.location(),
              still.steps[still.steps.size() - 2].event.sample.location());
    // With a margin of 0 the stroke ends on the display's right edge, which maps to the largest
    // tablet coordinate.
    EXPECT_EQ(still.steps.back().event.sample.tabletPoint(), (TabletPoint{32767, 16384}));

    // A hover that rounds to nothing is listed as 0, and a stroke always has one drag.
    StrokeOptions tiny;
    // 0.001 s x 30 Hz = 0.03 hovers rounds to 0, and 0.2 s x 30 Hz gives 6 drags.
    tiny.configuration = ProbeConfiguration(0, 0.001, 0.2, 30, 0.45);
    tiny.mode = ProbeOutputMode::plainMouse;
    tiny.proximityStyle = ProximityStyle::mouseSubtype;
    // The negative, fractional origin checks that the summary keeps the sign and one decimal
    // place.
    const ProbePlan short_ = planFor(tiny.configuration, DisplayRect(-100.5, 10, 300, 200));
    const auto lines = ProbePlanFormatter::summary(short_, tiny);
    EXPECT_EQ(lines[0], "mode: plainMouse  proximity: mouseSubtype");
    EXPECT_EQ(lines[1], "rate: 30 Hz  hover: 0.00 s  stroke: 0.20 s  countdown: 0 s");
    EXPECT_EQ(lines[3], "drawing rect: x=-100.5 y=10.0 w=300.0 h=200.0");
    EXPECT_EQ(lines[4], "events: 10 (proximityEnter=1 hover=0 down=1 drag=6 up=1 "
                        "proximityExit=1); last at +0.300 s");
    // A plan without steps has no last offset to read, so the summary must fall back to zero.
    EXPECT_EQ(ProbePlanFormatter::summary(ProbePlan{{}, 1, display, display}, tiny)[4],
              "events: 0 (proximityEnter=0 hover=0 down=0 drag=0 up=0 proximityExit=0); "
              "last at +0.000 s");

    // A drawing rect reaching past the display's edge gives tablet points held at the extent.
    const ProbePlan outside = planFor(ProbeConfiguration(), DisplayRect(-500, -500, 3000, 2000));
    // The stroke starts at x = -500, which is held at 0. Its y is -500 + 2000 / 2 = 500, and 500 /
    // 1080 x 32767 rounds to 15170.
    EXPECT_EQ(outside.steps[241].event.sample.tabletPoint(), (TabletPoint{0, 15170}));

    // The largest allowed configuration, and one the planner must refuse.
    EXPECT_EQ(planFor(ProbeConfiguration(0, 5, 10, 480, 0)).steps.size(), 9604u);
    // Setting the rate on the finished object gives 2 x 3000 hovers + 6000 drags + 4 = 12004
    // steps, a total the error has to carry.
    ProbeConfiguration tooLong(0, 5, 10, 480, 0);
    tooLong.rateHz = 600;
    try {
        planFor(tooLong);
        FAIL();
    } catch (const ProbeError& error) {
        EXPECT_EQ(error, ProbeError::tooManyEvents(12004));
        EXPECT_STREQ(error.what(), "plan needs 12004 events; the limit is 10000");
    }
    // Exactly the limit is allowed: 2 x 2498 + 5000 + 4.
    ProbeConfiguration atLimit;
    atLimit.hoverSeconds = 2498;
    atLimit.strokeSeconds = 5000;
    atLimit.rateHz = 1;
    EXPECT_EQ(planFor(atLimit).steps.size(), 10000u);
    // One more second at 1 Hz adds one drag, making 10001 steps, the smallest count that is
    // refused.
    atLimit.strokeSeconds = 5001;
    EXPECT_THROW(planFor(atLimit), ProbeError);
}
