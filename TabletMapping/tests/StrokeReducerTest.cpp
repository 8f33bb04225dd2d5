/*
 * Checks the reducer that turns raw pen samples into numbered outputs. A sample is either dropped
 * with a reason or emitted with its position in unit coordinates, its stroke and its shaped
 * pressure. The reducer carries state from one sample to the next: the open stroke, two counters,
 * the tap hold, the smoothed pressure, waiting settings and the records needed to correct
 * estimated samples later. The tests therefore feed samples in time order through one reducer, and
 * a lift or a reset ends the stroke and lets waiting settings in.
 */
#include "TabletMapping/StrokeReducer.h"
#include "TabletMapping/FirmnessCurve.h"

#include <gtest/gtest.h>

#include <limits>
#include <numbers>
#include <vector>

using namespace vellox::mapping;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = std::numbers::pi;
using Phase = PenInput::Phase;
using Kind = PenOutput::Kind;

// The origin is not zero, so a forgotten offset would show. (600, 450) is the centre: 500 / 1000
// and 400 / 800 give unit (0.5, 0.5).
const MapRect area{100, 50, 1000, 800};

// The fixed angles give known results: altitude pi / 3 with azimuth 0 is a tilt of 0.5 along x,
// and roll pi / 2 is 90 degrees. Passing an index marks the sample as estimated, so it can be
// corrected later.
PenInput input(Phase phase, double t, MapPoint point, double pressure = 0.5,
               std::optional<int64_t> index = std::nullopt) {
    PenInput in;
    in.timestamp = t;
    in.point = point;
    in.phase = phase;
    in.source = phase == Phase::hover ? PenInput::Source::hover : PenInput::Source::touch;
    in.pressure = pressure;
    in.altitude = pi / 3;
    in.azimuth = 0;
    in.roll = pi / 2;
    in.estimationIndex = index;
    return in;
}

// Smoothing is off by default and the tap hold is on with radius 3. Tests that follow positions
// pass radius 0, or the first moves of a stroke would be reported at the touch point.
ReducerSettings settings(double firmness = 0, double radius = 3, bool smooths = false) {
    return {firmness, std::nullopt, true, true, TapStability(radius), smooths};
}

// Reduces and expects an output.
PenOutput emit(StrokeReducer& r, const PenInput& in) {
    auto result = r.reduce(in, area);
    // On a drop the message shows the reason as its enum number, and the test goes on with an
    // empty output instead of reading a value that is not there.
    EXPECT_TRUE(result.output()) << static_cast<int>(result.drop().value_or(PenDrop::noArea));
    return result.output().value_or(PenOutput{});
}

MapPoint unitPoint(MapPoint q) {
    return {(q.x - area.x) / area.width, (q.y - area.y) / area.height};
}

// Gives an empty result when the sample was emitted, so comparing it with a reason also fails in
// that case.
std::optional<PenDrop> dropOf(StrokeReducer& r, const PenInput& in,
                              std::optional<MapRect> where = area) {
    return r.reduce(in, where).drop();
}

}  // namespace

TEST(StrokeReducer, DropsInTheirOrder) {
    StrokeReducer r;
    // This sample has three faults at once: a NaN roll, a predicted source and no area. The reason
    // returned shows which check comes first, and the next samples take the faults away one by
    // one.
    PenInput nanRoll = input(Phase::contact, 1, {200, 200});
    nanRoll.roll = kNaN;
    nanRoll.source = PenInput::Source::predicted;
    EXPECT_EQ(dropOf(r, nanRoll, std::nullopt), PenDrop::nonFinite);

    PenInput predicted = input(Phase::contact, 1, {200, 200});
    predicted.source = PenInput::Source::predicted;
    EXPECT_EQ(dropOf(r, predicted, std::nullopt), PenDrop::predicted);
    EXPECT_EQ(dropOf(r, predicted), PenDrop::predicted);

    EXPECT_EQ(dropOf(r, input(Phase::contact, 1, {200, 200}), std::nullopt), PenDrop::noArea);
    // An area without width counts as no area; unit positions would divide by zero.
    EXPECT_EQ(dropOf(r, input(Phase::contact, 1, {200, 200}), MapRect{0, 0, 0, 100}),
              PenDrop::noArea);
    EXPECT_EQ(dropOf(r, input(Phase::lift, 1, {200, 200})), PenDrop::liftWithoutContact);

    EXPECT_EQ(emit(r, input(Phase::hover, 2, {200, 200})).sequence, 1u);
    EXPECT_EQ(dropOf(r, input(Phase::hover, 1.5, {200, 200})), PenDrop::outOfOrder);
    EXPECT_EQ(emit(r, input(Phase::hover, 2, {210, 200})).sequence, 2u);  // equal time is fine

    emit(r, input(Phase::contact, 3, {200, 200}));
    EXPECT_EQ(dropOf(r, input(Phase::hover, 3.1, {200, 200})), PenDrop::hoverDuringContact);
    EXPECT_EQ(dropOf(r, input(Phase::contact, 2.9, {300, 200})), PenDrop::outOfOrder);
    // A duplicate has both the time and the point of the last contact. Changing the point by 0.1
    // at the same time is enough to be emitted.
    EXPECT_EQ(dropOf(r, input(Phase::contact, 3, {200, 200})), PenDrop::duplicate);
    EXPECT_EQ(emit(r, input(Phase::contact, 3, {200.1, 200})).sequence, 4u);
    EXPECT_EQ(r.sequence(), 4u);  // drops never use a number
}

TEST(StrokeReducer, StrokesAndOutputs) {
    StrokeReducer r(settings(0, 0));
    PenOutput hover = emit(r, input(Phase::hover, 0.5, {50, 1000}));
    EXPECT_EQ(hover.kind, Kind::hover);
    EXPECT_EQ(hover.stroke, std::nullopt);
    // The raw values are (50 - 100) / 1000 = -0.05 and (1000 - 50) / 800 = 1.1875.
    EXPECT_EQ(hover.unit, (MapPoint{0, 1}));  // outside the area: held to its edges
    EXPECT_EQ(hover.pressure, 0);
    EXPECT_EQ(hover.wireStroke(), 0);

    PenOutput down = emit(r, input(Phase::contact, 1, {600, 450}, 0.5, 7));
    EXPECT_EQ(down.kind, Kind::contact);
    EXPECT_EQ(down.stroke, 1u);
    EXPECT_TRUE(down.begins);
    EXPECT_EQ(down.unit, (MapPoint{0.5, 0.5}));
    EXPECT_DOUBLE_EQ(down.pressure, 0.5);
    EXPECT_NEAR(down.tilt.x, 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(down.rollDegrees, 90);
    EXPECT_TRUE(down.estimated);

    PenOutput move = emit(r, input(Phase::contact, 1.01, {1200, 450}));
    EXPECT_FALSE(move.begins);
    EXPECT_EQ(move.unit.x, 1);
    EXPECT_FALSE(move.estimated);

    // A lift older than the last contact is not dropped as out of order, as a contact would be;
    // otherwise the stroke would stay open.
    PenOutput up = emit(r, input(Phase::lift, 0.9, {700, 450}));  // a late lift
    EXPECT_EQ(up.kind, Kind::lift);
    EXPECT_EQ(up.stroke, 1u);
    EXPECT_EQ(up.pressure, 0);
    EXPECT_EQ(up.timestamp, 1.01);  // never earlier than the last contact
    EXPECT_EQ(up.unit, (MapPoint{0.6, 0.5}));
    EXPECT_TRUE(r.isNeutral());

    PenOutput again = emit(r, input(Phase::contact, 2, {600, 450}));
    EXPECT_EQ(again.stroke, 2u);
    EXPECT_TRUE(again.begins);
    // The hover, the contacts and the lift share one sequence, while the stroke number grows with
    // each new stroke.
    EXPECT_EQ(again.sequence, 5u);
}

TEST(StrokeReducer, StrokeNumberSkipsZero) {
    StrokeReducer r;
    for (int i = 0; i < 2; ++i) {
        emit(r, input(Phase::contact, i, {200, 200}));
        emit(r, input(Phase::lift, i + 0.5, {200, 200}));
    }
    EXPECT_EQ(r.stroke(), 2u);

    // Reset abandons a stroke but keeps both counters running.
    StrokeReducer counting;
    PenOutput out;
    for (int i = 0; i < 3; ++i) {
        out = emit(counting, input(Phase::contact, i, {200, 200}));
        // Without this reset the next contact would continue the same stroke instead of beginning
        // a new one.
        counting.reset();
    }
    EXPECT_EQ(out.stroke, 3u);
    EXPECT_EQ(out.sequence, 3u);
    EXPECT_TRUE(out.begins);

    struct Case {
        uint32_t stroke;
        uint8_t wire;
    };
    // The wire number has one byte, and 0 is kept for no stroke, so strokes cycle through 1 to
    // 255: 255 stays 255 and 256 becomes 1. A plain cut to 8 bits would turn 256 into 0.
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{255, 255}, Case{256, 1}, Case{510, 255},
                   Case{511, 1}, Case{4294967295u, 255}}) {
        PenOutput o;
        o.stroke = c.stroke;
        EXPECT_EQ(o.wireStroke(), c.wire) << c.stroke;
    }
}

TEST(StrokeReducer, TapHold) {
    struct Case {
        const char* name;
        double radius;
        MapPoint second;
        double dt;
        MapPoint reported;
        bool holding;
    };
    const MapPoint down{600, 450};
    // The hold lasts while the pen is nearer than the radius and the time is short enough; 0.1 s
    // still holds and 0.12 s does not. In the last case the distance is the root of 64 + 49, about
    // 10.6, which is under 12.
    const Case cases[] = {
        {"within radius and time", 3, {602, 450}, 0.05, down, true},
        {"too far", 3, {604, 450}, 0.05, {604, 450}, false},
        {"exactly the radius", 3, {603, 450}, 0.05, {603, 450}, false},
        {"too late", 3, {601, 450}, 0.12, {601, 450}, false},
        {"no hold", 0, {600.5, 450}, 0.01, {600.5, 450}, false},
        {"wide radius", 12, {608, 457}, 0.1, down, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StrokeReducer r(settings(0, c.radius));
        emit(r, input(Phase::contact, 0, down));
        EXPECT_EQ(r.isHoldingTap(), c.radius > 0);
        PenOutput second = emit(r, input(Phase::contact, c.dt, c.second));
        EXPECT_EQ(second.unit, unitPoint(c.reported));
        EXPECT_EQ(r.isHoldingTap(), c.holding);
        // The lift lands on the held point while the hold lasts.
        PenOutput up = emit(r, input(Phase::lift, 0.2, {650, 450}));
        EXPECT_EQ(up.unit, unitPoint(c.holding ? down : MapPoint{650, 450}));
        EXPECT_FALSE(r.isHoldingTap());
    }

    // Once ended, the hold does not come back when the pen returns.
    StrokeReducer r;
    emit(r, input(Phase::contact, 0, down));
    emit(r, input(Phase::contact, 0.01, {610, 450}));
    EXPECT_EQ(emit(r, input(Phase::contact, 0.02, {601, 450})).unit, unitPoint({601, 450}));
}

TEST(StrokeReducer, SettingsWaitForTheLift) {
    StrokeReducer r(settings(0));
    const ReducerSettings firm = settings(1);

    EXPECT_TRUE(r.update(firm));  // neutral: at once
    EXPECT_EQ(r.settings().current(), firm);
    EXPECT_TRUE(r.update(settings(0)));

    emit(r, input(Phase::contact, 1, {600, 450}, 0.5));
    // The false result says that the change is waiting, since a contact is open.
    EXPECT_FALSE(r.update(firm));
    EXPECT_EQ(r.settings().pending(), firm);
    // The rest of the stroke is shaped as it began.
    EXPECT_DOUBLE_EQ(emit(r, input(Phase::contact, 1.2, {700, 450}, 0.5)).pressure, 0.5);
    emit(r, input(Phase::lift, 1.3, {700, 450}));
    // No further update call is needed: reducing the lift applies the waiting settings, and the
    // next contact is shaped with them.
    EXPECT_EQ(r.settings().current(), firm);
    EXPECT_EQ(r.settings().pending(), std::nullopt);
    EXPECT_DOUBLE_EQ(emit(r, input(Phase::contact, 2, {600, 450}, 0.5)).pressure,
                     FirmnessCurve::apply(0.5, 1));

    // Reset also applies a waiting change; changing back mid-stroke cancels one.
    EXPECT_FALSE(r.update(settings(-1)));
    r.reset();
    EXPECT_EQ(r.settings().current(), settings(-1));
    emit(r, input(Phase::contact, 3, {600, 450}));
    EXPECT_FALSE(r.update(firm));
    EXPECT_FALSE(r.update(settings(-1)));
    emit(r, input(Phase::lift, 3.1, {600, 450}));
    EXPECT_EQ(r.settings().current(), settings(-1));
}

TEST(StrokeReducer, SettingsShapeTheOutput) {
    auto curve = PressureSpline::checked({{0, 0}, {0.5, 0.9}, {1, 1}});
    ASSERT_TRUE(curve);
    StrokeReducer r(ReducerSettings(1, curve, false, false, TapStability::off(), false));
    PenOutput down = emit(r, input(Phase::contact, 1, {600, 450}, 0.5));
    // Firmness 1 alone would give about 0.116 for half pressure.
    EXPECT_DOUBLE_EQ(down.pressure, 0.9);  // the curve wins over the firmness
    EXPECT_EQ(down.tilt, PenTilt::zero);
    EXPECT_EQ(down.rollDegrees, 0);
    EXPECT_FALSE(r.isHoldingTap());
}

TEST(StrokeReducer, SmoothingHalvesEachStep) {
    StrokeReducer r(settings(0, 0, true));
    std::vector<double> out;
    double t = 0;
    for (double p : {1.0, 0.0, 1.0}) {
        t += 0.01;
        out.push_back(emit(r, input(Phase::contact, t, {600 + t * 100, 450}, p)).pressure);
    }
    // Each output is the mean of the last output and the new pressure: 1, then (1 + 0) / 2 = 0.5,
    // then (0.5 + 1) / 2 = 0.75.
    EXPECT_EQ(out, (std::vector<double>{1, 0.5, 0.75}));
    emit(r, input(Phase::lift, t += 0.01, {600, 450}));
    // A new stroke starts afresh from its own first pressure, clamped.
    EXPECT_EQ(emit(r, input(Phase::contact, t += 0.01, {600, 450}, 1.4)).pressure, 1);
    // The mean is taken with the clamped 1, not with the raw 1.4: (1 + 0.2) / 2 = 0.6.
    EXPECT_EQ(emit(r, input(Phase::contact, t += 0.01, {610, 450}, 0.2)).pressure, 0.6);
}

TEST(StrokeReducer, Corrections) {
    StrokeReducer r(settings(0, 0, true));
    emit(r, input(Phase::contact, 1.0, {600, 450}, 0.8, 1));            // seq 1, no prior
    emit(r, input(Phase::contact, 1.1, {610, 450}, 0.4, 2));            // seq 2, prior 0.8 -> 0.6
    emit(r, input(Phase::contact, 1.2, {620, 450}, 0.4));               // not estimated
    PenOutput up = emit(r, input(Phase::lift, 1.3, {620, 450}, 0, 3));  // seq 4
    // The contact without an index leaves no record; the other two contacts and the lift do.
    EXPECT_EQ(r.pendingCorrectionCount(), 3u);

    EXPECT_EQ(r.correct(99, 0.5, std::nullopt, std::nullopt, true), std::nullopt);

    // The first sample had no prior: its new pressure is used as is.
    auto first = r.correct(1, 0.3, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequence, 1u);
    EXPECT_EQ(first->stroke, 1u);
    EXPECT_DOUBLE_EQ(*first->pressure, 0.3);
    // A correction that is not final leaves its record in place, so the same sample can be
    // corrected again.
    EXPECT_FALSE(first->final);
    EXPECT_EQ(r.pendingCorrectionCount(), 3u);

    // The second was smoothed after 0.8: a better 0.2 blends to 0.5, clamped inputs first.
    auto second = r.correct(2, 0.2, 0.7, kNaN, false);
    ASSERT_TRUE(second);
    // The prior is still the 0.8 seen when the sample was reduced, although the first sample has
    // since been corrected to 0.3: (0.8 + 0.2) / 2 = 0.5.
    EXPECT_DOUBLE_EQ(*second->pressure, 0.5);
    EXPECT_EQ(second->altitude, 0.7);
    EXPECT_EQ(second->azimuth, std::nullopt);
    // The 5 is clamped to 1 before blending: (0.8 + 1) / 2 = 0.9.
    EXPECT_DOUBLE_EQ(*r.correct(2, 5, std::nullopt, std::nullopt, false)->pressure, 0.9);

    // Nothing usable and not final: nothing, and the record stays.
    EXPECT_EQ(r.correct(2, kNaN, std::nullopt, kNaN, false), std::nullopt);
    EXPECT_EQ(r.pendingCorrectionCount(), 3u);

    // A lift gets no pressure; an empty final one is still answered and forgets the record.
    auto lift = r.correct(3, 0.5, std::nullopt, 1.0, false);
    ASSERT_TRUE(lift);
    EXPECT_EQ(lift->sequence, up.sequence);
    EXPECT_EQ(lift->pressure, std::nullopt);
    EXPECT_EQ(lift->azimuth, 1.0);
    // The pressure offered here is ignored for a lift, so the answer carries no values, just the
    // final mark.
    EXPECT_EQ(r.correct(3, 0.5, std::nullopt, std::nullopt, true),
              (PenCorrection{up.sequence, 1, std::nullopt, std::nullopt, std::nullopt, true}));
    EXPECT_EQ(r.pendingCorrectionCount(), 2u);
    EXPECT_EQ(r.correct(3, std::nullopt, 1.0, std::nullopt, true), std::nullopt);

    // Corrections are shaped with the settings in force now.
    EXPECT_TRUE(r.update(settings(1, 0, true)));
    EXPECT_DOUBLE_EQ(*r.correct(1, 0.5, std::nullopt, std::nullopt, true)->pressure,
                     FirmnessCurve::apply(0.5, 1));
    EXPECT_EQ(r.pendingCorrectionCount(), 1u);
    r.reset();
    EXPECT_EQ(r.pendingCorrectionCount(), 0u);
}

TEST(StrokeReducer, CorrectionWindowAndLimit) {
    StrokeReducer r(settings(0, 0));
    emit(r, input(Phase::contact, 10.0, {600, 450}, 0.5, 1));
    emit(r, input(Phase::contact, 10.5, {601, 450}, 0.5, 2));  // exactly 0.5 s later: kept
    EXPECT_EQ(r.pendingCorrectionCount(), 2u);
    emit(r, input(Phase::contact, 10.51, {602, 450}, 0.5, 3));
    // The new sample is 0.51 s after the first, whose record is dropped, so the count stays at 2.
    EXPECT_EQ(r.pendingCorrectionCount(), 2u);
    EXPECT_EQ(r.correct(1, 0.1, std::nullopt, std::nullopt, true), std::nullopt);

    // Indices may repeat: the newest record answers.
    emit(r, input(Phase::contact, 10.52, {603, 450}, 0.5, 3));
    EXPECT_EQ(r.correct(3, 0.1, std::nullopt, std::nullopt, true)->sequence, 4u);
    // The final correction above removed the newer record with index 3, which uncovers the older
    // one.
    EXPECT_EQ(r.correct(3, 0.1, std::nullopt, std::nullopt, true)->sequence, 3u);

    StrokeReducer many(settings(0, 0));
    for (int i = 0; i < 200; ++i) {
        // The samples span 0.2 s, well inside the time window, so only the limit on the count can
        // drop records. Sample i has sequence i + 1.
        emit(many, input(Phase::contact, 1 + i * 0.001, {600.0 + i, 450}, 0.5, i));
    }
    EXPECT_EQ(many.pendingCorrectionCount(), StrokeReducer::maxCorrectable);
    EXPECT_EQ(many.correct(71, 0.2, std::nullopt, std::nullopt, false), std::nullopt);
    // Indices 72 to 199 are the newest 128 records; 71 is the last one pushed out.
    EXPECT_EQ(many.correct(72, 0.2, std::nullopt, std::nullopt, false)->sequence, 73u);
}

TEST(StrokeReducer, SortedByTimeIsStable) {
    // The x values serve as labels. The three samples at time 1 must keep their order 2, 4, 6, and
    // the NaN time goes last. A plain less-than on NaN would break the ordering that the standard
    // sort functions require.
    std::vector<PenInput> inputs = {
        input(Phase::contact, 3, {1, 0}),    input(Phase::contact, 1, {2, 0}),
        input(Phase::contact, kNaN, {3, 0}), input(Phase::contact, 1, {4, 0}),
        input(Phase::contact, 2, {5, 0}),    input(Phase::contact, 1, {6, 0}),
    };
    std::vector<double> order;
    for (const PenInput& in : StrokeReducer::sortedByTime(inputs))
        order.push_back(in.point.x);
    EXPECT_EQ(order, (std::vector<double>{2, 4, 6, 5, 1, 3}));
    EXPECT_TRUE(StrokeReducer::sortedByTime({}).empty());
}

TEST(ReducerSettings, ValuesAreHeldInRange) {
    // A radius is held to 0 to 12, and NaN gives the standard 3 rather than turning the hold off.
    EXPECT_EQ(TapStability(kNaN).radius(), 3);
    EXPECT_EQ(TapStability(-1).radius(), 0);
    EXPECT_EQ(TapStability(40).radius(), 12);
    EXPECT_FALSE(TapStability::off().isEnabled());
    EXPECT_TRUE(TapStability::standard().isEnabled());

    ReducerSettings s(kNaN, std::nullopt, true, true, TapStability::standard(), false);
    EXPECT_EQ(s.firmness(), 0);
    s.setFirmness(-4);
    EXPECT_EQ(s.firmness(), -1);
    EXPECT_EQ(ReducerSettings::standard(), ReducerSettings{});
    EXPECT_EQ(ReducerSettings::standard().tapStability.radius(), 3);
    EXPECT_FALSE(ReducerSettings::standard().smoothsPressure);

    PressureSmoother smoother;
    // The first pressure after a start or reset is taken as it is, apart from the clamp to 0. The
    // next one is the mean of 0 and 1.
    EXPECT_EQ(smoother.smooth(-2), 0);
    EXPECT_EQ(smoother.smooth(1), 0.5);
    // blend takes its prior as an argument and leaves the smoother alone, which is why last is
    // still 0.5. The 3 is clamped to 1 first: (0.5 + 1) / 2 = 0.75.
    EXPECT_EQ(PressureSmoother::blend(0.5, 3), 0.75);
    EXPECT_EQ(smoother.last, 0.5);
    smoother.reset();
    EXPECT_EQ(smoother.smooth(0.3), 0.3);
}
