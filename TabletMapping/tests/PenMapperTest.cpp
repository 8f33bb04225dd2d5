/*
 * Checks how pen samples in unit coordinates, 0 to 1 across the surface, become pointer positions.
 * In screen mode a sample maps straight to a place in the target area and the mapper keeps no
 * state. In mouse mode the first sample sets an anchor and takes over the system pointer's
 * position, and later samples move a stored cursor by the distance from the anchor, times gain and
 * speed boost. Call order therefore matters: the mouse tests send an anchoring sample first and
 * judge the one after it. Changed settings can be staged while the pen is busy and applied later.
 */
#include "TabletMapping/PenMapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellox::mapping;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// mapRelative takes its clock in nanoseconds, so 8 * ms stands for an interval of 8 ms.
constexpr uint64_t ms = 1'000'000;
// Results are held to the last pixel, not to the far edge, so the largest position in this
// rectangle is (1919, 1079).
const MapRect screen{0, 0, 1920, 1080};

// The surface ratio 1210 / 834 is about 1.45 against 1.78 for the screen. With keepsShape a band
// has to be cut from the surface's height; without it the whole surface is stretched over the
// target.
MappingSettings screenSettings(bool keepsShape, UnitRegion region = UnitRegion::whole) {
    return {MappingMode::screen, 1, MapSize{1210, 834}, region, std::nullopt, keepsShape, true};
}

// A surface of 1000 by 1000 keeps the sums easy: a unit step of 0.01 is 10 surface points, which
// is 10 screen points at gain 1 with no boost.
MappingSettings mouseSettings(double gain = 1, bool accelerates = true) {
    return {MappingMode::mouse, gain, MapSize{1000, 1000}, UnitRegion::whole,
            std::nullopt,       true, accelerates};
}

PointerProvider pointerAt(MapPoint p) {
    return [p] { return std::optional<MapPoint>(p); };
}

// Counts how often the mapper asks for the system pointer.
struct CountingPointer {
    int reads = 0;
    std::optional<MapPoint> answer;
    // The lambda captures this, so the struct must stay in place and outlive its providers. In
    // return, a provider sees later changes to answer.
    PointerProvider provider() {
        return [this] {
            ++reads;
            return answer;
        };
    }
};

}  // namespace

TEST(MappingSettings, GainIsAlwaysClamped) {
    // The gain is already out of range at construction, so this covers the constructor as well as
    // setGain. The range is 0.25 to 3; NaN has no place in that order and falls back to 1.
    MappingSettings s{MappingMode::mouse, 5,    std::nullopt, UnitRegion::whole,
                      std::nullopt,       true, true};
    EXPECT_EQ(s.gain(), 3);
    s.setGain(0.1);
    EXPECT_EQ(s.gain(), 0.25);
    s.setGain(kNaN);
    EXPECT_EQ(s.gain(), 1);
    EXPECT_EQ(MappingSettings::standard(), MappingSettings{});
    EXPECT_EQ(MappingSettings{}.mode, MappingMode::screen);
    EXPECT_FALSE(MappingSettings{}.surface);
}

TEST(MappingSettings, ApplyPlacement) {
    const MapRect all{0, -200, 3360, 1100};
    MappingSettings s = MappingSettings::standard();
    // The second argument is the rectangle around the displays together. It is stored in bounds
    // when the placement asks for all of them, and bounds then replaces the mapper's own display
    // as the target.
    s.apply({MapArea::leftHalf, MapDisplays::all, false, false}, all);
    EXPECT_EQ(s.region, region(MapArea::leftHalf));
    EXPECT_EQ(s.bounds, all);
    EXPECT_FALSE(s.keepsShape);
    EXPECT_FALSE(s.accelerates);

    // bounds still holds the rectangle from the call before. Asking for all displays without
    // supplying one has to clear it, or the old rectangle would stay in force.
    s.apply({MapArea::centreHalf, MapDisplays::all, true, true}, std::nullopt);
    EXPECT_EQ(s.bounds, std::nullopt);
    // For the main display the supplied rectangle is ignored, and empty bounds leave the mapper on
    // its own display.
    s.apply({MapArea::centreHalf, MapDisplays::main, true, true}, all);
    EXPECT_EQ(s.bounds, std::nullopt);
    EXPECT_EQ(s.region, region(MapArea::centreHalf));

    MappingSettings m = mouseSettings();
    // In mouse mode a placement does not choose an area: the region stays whole and bounds set
    // earlier are dropped, while keepsShape is still taken over.
    m.bounds = all;
    m.apply({MapArea::rightHalf, MapDisplays::all, false, false}, all);
    EXPECT_EQ(m.region, UnitRegion::whole);
    EXPECT_EQ(m.bounds, std::nullopt);
    EXPECT_FALSE(m.keepsShape);
}

TEST(PenMapper, ScreenModeAcrossAreasAndDisplays) {
    struct Case {
        const char* name;
        MapRect display;
        MappingSettings settings;
        MapPoint unit;
        MapPoint expected;
    };
    MappingSettings leftOfAll = screenSettings(false, region(MapArea::leftHalf));
    // The half is taken of these bounds, not of the screen: 3360 / 2 = 1680 wide, with y from -200
    // to 900. Unit (1, 1) therefore lands on (1679, 899).
    leftOfAll.bounds = MapRect{0, -200, 3360, 1100};
    MappingSettings noSurface = screenSettings(true);
    // Without a surface size there is no ratio to keep, so keepsShape has no effect and y 0.05
    // gives 0.05 * 1080 = 54.
    noSurface.surface.reset();
    const Case cases[] = {
        // y 0.05 lies above the fitted band that starts at about 0.0919.
        {"kept shape, above the band", screen, screenSettings(true), {0.5, 0.05}, {960, 0}},
        {"kept shape, far corner", screen, screenSettings(true), {1, 1}, {1919, 1079}},
        {"kept shape, band middle", screen, screenSettings(true), {0.25, 0.5}, {480, 540}},
        {"stretched", screen, screenSettings(false), {0.5, 0.05}, {960, 54}},
        {"centre half",
         screen,
         screenSettings(false, region(MapArea::centreHalf)),
         {0, 0},
         {480, 270}},
        {"centre half, far corner",
         screen,
         screenSettings(false, region(MapArea::centreHalf)),
         {1, 1},
         {1439, 809}},
        {"right half",
         screen,
         screenSettings(false, region(MapArea::rightHalf)),
         {0, 0.5},
         {960, 540}},
        {"second display", {1920, -100, 1280, 800}, screenSettings(false), {0.5, 0.5}, {2560, 300}},
        {"left half of all displays", screen, leftOfAll, {1, 1}, {1679, 899}},
        {"no surface: no fit", screen, noSurface, {0.5, 0.05}, {960, 54}},
        {"NaN x pins left", screen, screenSettings(false), {kNaN, 0.5}, {0, 540}},
        {"outside the unit square", screen, screenSettings(false), {-1, 7}, {0, 1079}},
    };
    for (const auto& c : cases) {
        PenMapper mapper(c.display, c.settings);
        MapPoint viaMap = mapper.map(c.unit.x, c.unit.y);
        EXPECT_DOUBLE_EQ(viaMap.x, c.expected.x) << c.name;
        EXPECT_DOUBLE_EQ(viaMap.y, c.expected.y) << c.name;
        // The copy is taken after map and compared after mapRelative. Touch, time and an empty
        // provider must change neither the position nor the mapper.
        PenMapper before = mapper;
        EXPECT_EQ(mapper.mapRelative(true, 10 * ms, nullptr, c.unit.x, c.unit.y), viaMap) << c.name;
        EXPECT_EQ(mapper, before) << c.name << ": screen mode keeps no state";
    }
}

TEST(PenMapper, MouseModeStartsAtThePointer) {
    PenMapper mapper(screen, mouseSettings());
    EXPECT_EQ(mapper.mapRelative(false, 1 * ms, pointerAt({500, 400}), 0.9, 0.9),
              (MapPoint{500, 400}));
    // The anchor is kept in surface points, not unit values: 0.9 * 1000 = 900.
    EXPECT_EQ(mapper.relative.anchor, (MapPoint{900, 900}));

    PenMapper nowhere(screen, mouseSettings());
    EXPECT_EQ(nowhere.mapRelative(false, 1 * ms, pointerAt({5000, -1}), 0.1, 0.1),
              (MapPoint{1919, 0}));  // clamped into the area
    PenMapper noAnswer(screen, mouseSettings());
    // With no provider and no earlier cursor, the start is the middle of the area.
    EXPECT_EQ(noAnswer.mapRelative(false, 1 * ms, nullptr, 0.1, 0.1), (MapPoint{960, 540}));
}

TEST(PenMapper, MouseModeAcceleration) {
    // 8 surface points in 8 ms is 1000 points/s: a boost of about x1.345.
    PenMapper mapper(screen, mouseSettings());
    mapper.mapRelative(true, 100 * ms, pointerAt({500, 400}), 0.1, 0.1);
    MapPoint moved = mapper.mapRelative(true, 108 * ms, nullptr, 0.108, 0.1);
    // The step of 8 points times 1.345 gives 10.76; the tolerance allows for the rounded factor.
    EXPECT_NEAR(moved.x - 500, 10.76, 0.01);
    EXPECT_EQ(moved.y, 400);

    // Without acceleration the gain alone applies.
    PenMapper plain(screen, mouseSettings(2, false));
    plain.mapRelative(true, 100 * ms, pointerAt({500, 400}), 0.1, 0.1);
    EXPECT_EQ(plain.mapRelative(true, 108 * ms, nullptr, 0.108, 0.1), (MapPoint{516, 400}));

    // Slow motion: no boost; above 1500 points/s: the full x1.5.
    PenMapper slow(screen, mouseSettings());
    slow.mapRelative(true, 0, pointerAt({500, 400}), 0.1, 0.1);
    EXPECT_EQ(slow.mapRelative(true, 100 * ms, nullptr, 0.11, 0.1).x, 510);
    PenMapper fast(screen, mouseSettings());
    fast.mapRelative(true, 0, pointerAt({500, 400}), 0.1, 0.1);
    // 30 points in 10 ms is 3000 points/s, so the cursor moves 30 * 1.5 = 45 points.
    EXPECT_DOUBLE_EQ(fast.mapRelative(true, 10 * ms, nullptr, 0.13, 0.1).x, 545);

    // Intervals up to 4 ms (or a clock that stepped back) count as 4 ms.
    PenMapper floor(screen, mouseSettings());
    floor.mapRelative(true, 50 * ms, pointerAt({500, 400}), 0.1, 0.1);
    // Taken over the real 1 ms, this 1 point step would count as 1000 points/s. The 4 ms floor
    // keeps samples that arrive close together from inflating the boost.
    double atFloor = floor.mapRelative(true, 51 * ms, nullptr, 0.101, 0.1).x - 500;  // 250 pt/s
    PenMapper backwards(screen, mouseSettings());
    backwards.mapRelative(true, 50 * ms, pointerAt({500, 400}), 0.1, 0.1);
    // The clock is unsigned, so a plain 10 ms minus 50 ms would wrap to a huge interval and the
    // step would look slow.
    double stepBack = backwards.mapRelative(true, 10 * ms, nullptr, 0.101, 0.1).x - 500;
    EXPECT_DOUBLE_EQ(atFloor, stepBack);
    EXPECT_GT(atFloor, 1.0);
}

TEST(PenMapper, HoveringPenBroughtBackReanchors) {
    // Acceleration is off so that jumps can be read directly from the result. Re-anchoring needs a
    // hovering anchor sample, a long enough pause and a large enough jump together; the cases
    // below take away one condition at a time.
    PenMapper mapper(screen, mouseSettings(1, false));
    mapper.mapRelative(false, 0, pointerAt({500, 400}), 0.1, 0.1);
    // 60 ms after the last move, 100 surface points away, not touching: the pointer stays.
    EXPECT_EQ(mapper.mapRelative(false, 60 * ms, nullptr, 0.2, 0.1), (MapPoint{500, 400}));
    // The next sample moves relative to the new anchor.
    EXPECT_EQ(mapper.mapRelative(false, 70 * ms, nullptr, 0.21, 0.1), (MapPoint{510, 400}));

    // The same jump while the anchor sample touched moves the pointer.
    PenMapper touching(screen, mouseSettings(1, false));
    touching.mapRelative(true, 0, pointerAt({500, 400}), 0.1, 0.1);
    EXPECT_EQ(touching.mapRelative(false, 60 * ms, nullptr, 0.2, 0.1), (MapPoint{600, 400}));

    // Exactly 49,999,999 ns is not enough; nor is a jump under 64 points.
    PenMapper early(screen, mouseSettings(1, false));
    early.mapRelative(false, 0, pointerAt({500, 400}), 0.1, 0.1);
    EXPECT_EQ(early.mapRelative(false, 49'999'999, nullptr, 0.2, 0.1), (MapPoint{600, 400}));
    PenMapper near(screen, mouseSettings(1, false));
    near.mapRelative(false, 0, pointerAt({500, 400}), 0.1, 0.1);
    // 0.163 - 0.1 is 63 surface points, just short of the limit, so the cursor moves the full 63.
    EXPECT_EQ(near.mapRelative(false, 60 * ms, nullptr, 0.163, 0.1), (MapPoint{563, 400}));

    // A clock that stands still never re-anchors (and never wraps the difference).
    PenMapper still(screen, mouseSettings(1, false));
    still.mapRelative(false, 60 * ms, pointerAt({500, 400}), 0.1, 0.1);
    EXPECT_EQ(still.mapRelative(false, 60 * ms, nullptr, 0.2, 0.1), (MapPoint{600, 400}));
    PenMapper back(screen, mouseSettings(1, false));
    back.mapRelative(false, 60 * ms, pointerAt({500, 400}), 0.1, 0.1);
    EXPECT_EQ(back.mapRelative(false, 1 * ms, nullptr, 0.2, 0.1), (MapPoint{600, 400}));
}

TEST(PenMapper, PauseCountsFromTheLastMoveNotTheLastSample) {
    PenMapper mapper(screen, mouseSettings(1, false));
    mapper.mapRelative(false, 0, pointerAt({500, 400}), 0.1, 0.1);
    // Samples that do not move keep lastMoveNanos where it was.
    mapper.mapRelative(false, 30 * ms, nullptr, 0.1, 0.1);
    mapper.mapRelative(false, 55 * ms, nullptr, 0.1, 0.1);
    EXPECT_EQ(mapper.relative.lastMoveNanos, 0u);
    EXPECT_EQ(mapper.relative.lastSampleNanos, 55 * ms);
    // The last sample is 1 ms old but the last move is 56 ms old, so this jump re-anchors and the
    // cursor stays.
    EXPECT_EQ(mapper.mapRelative(false, 56 * ms, nullptr, 0.2, 0.1), (MapPoint{500, 400}));
}

TEST(PenMapper, NonFiniteSampleLeavesTheTrackerAlone) {
    PenMapper mapper(screen, mouseSettings());
    // A NaN sample before any anchor still gets a usable answer, the middle of the area, but must
    // not become the anchor.
    EXPECT_EQ(mapper.mapRelative(false, 0, nullptr, kNaN, 0.5), (MapPoint{960, 540}));
    EXPECT_EQ(mapper.relative, RelativeTracker{});
    mapper.mapRelative(false, 0, pointerAt({100, 100}), 0.5, 0.5);
    const RelativeTracker before = mapper.relative;
    // One bad coordinate discards the whole sample: the new touch flag and time do not reach the
    // tracker either.
    EXPECT_EQ(mapper.mapRelative(true, 5 * ms, nullptr, 0.5, kNaN), (MapPoint{100, 100}));
    EXPECT_EQ(mapper.relative, before);
}

TEST(PenMapper, ClearAnchorReadsThePointerFirst) {
    PenMapper mapper(screen, mouseSettings(1, false));
    CountingPointer pointer;
    pointer.answer = MapPoint{500, 400};
    mapper.mapRelative(false, 0, pointer.provider(), 0.1, 0.1);
    mapper.mapRelative(false, 10 * ms, pointer.provider(), 0.11, 0.1);
    // Two samples cost one read, since the pointer is asked for when there is no anchor and not on
    // ordinary moves.
    EXPECT_EQ(pointer.reads, 1);

    mapper.clearAnchor();
    EXPECT_EQ(mapper.relative.cursor, (MapPoint{510, 400}));
    pointer.answer = MapPoint{1200, 700};  // the user moved the real mouse
    EXPECT_EQ(mapper.mapRelative(false, 20 * ms, pointer.provider(), 0.9, 0.9),
              (MapPoint{1200, 700}));
    EXPECT_EQ(pointer.reads, 2);

    // With no pointer answer the cursor is kept.
    mapper.clearAnchor();
    pointer.answer.reset();
    EXPECT_EQ(mapper.mapRelative(false, 30 * ms, pointer.provider(), 0.1, 0.1),
              (MapPoint{1200, 700}));

    // The query does not move: it reports the cursor.
    EXPECT_EQ(mapper.map(0, 0), (MapPoint{1200, 700}));
}

TEST(PenMapper, StagedSettingsWaitForTheLift) {
    PenMapper mapper(screen, screenSettings(true));
    const MappingSettings original = mapper.settings;
    const MappingSettings changed = screenSettings(false);

    // The second argument says that the pen is busy. The result false means the change is not in
    // force yet, although effectiveSettings already reports it.
    EXPECT_FALSE(mapper.setSettings(changed, true));
    EXPECT_EQ(mapper.settings, original);
    EXPECT_EQ(mapper.effectiveSettings(), changed);
    // The undo while still busy cancels the change.
    EXPECT_FALSE(mapper.setSettings(original, true));
    EXPECT_FALSE(mapper.pending);
    EXPECT_FALSE(mapper.applyPending());

    EXPECT_FALSE(mapper.setSettings(changed, true));
    EXPECT_TRUE(mapper.applyPending());
    EXPECT_EQ(mapper.settings, changed);
    EXPECT_FALSE(mapper.pending);

    // Out of contact settings take effect at once and drop the anchor, never the cursor.
    PenMapper mouse(screen, mouseSettings());
    mouse.mapRelative(false, 0, pointerAt({300, 300}), 0.5, 0.5);
    EXPECT_TRUE(mouse.setSettings(mouseSettings(2), false));
    EXPECT_FALSE(mouse.relative.anchor);
    EXPECT_EQ(mouse.relative.cursor, (MapPoint{300, 300}));
    // The same settings again change nothing, the anchor included.
    mouse.mapRelative(false, 10 * ms, nullptr, 0.5, 0.5);
    EXPECT_TRUE(mouse.setSettings(mouseSettings(2), false));
    // The anchor is back because the sample at 10 ms set it again, and the repeated settings did
    // not drop it.
    EXPECT_TRUE(mouse.relative.anchor);
    // Staging a value equal to the one in force still counts as staged when applied.
    mouse.pending = mouse.settings;
    EXPECT_TRUE(mouse.applyPending());
    EXPECT_TRUE(mouse.relative.anchor);
}

TEST(PenMapper, MouseModeStaysInsideTheBounds) {
    MappingSettings settings = mouseSettings(3, false);
    settings.bounds = MapRect{100, 100, 200, 200};
    PenMapper mapper(screen, settings);
    // The pointer at (0, 0) lies outside the bounds and is pulled to their nearest corner.
    mapper.mapRelative(true, 0, pointerAt({0, 0}), 0.5, 0.5);
    EXPECT_EQ(mapper.relative.cursor, (MapPoint{100, 100}));
    // The step is 400 points times gain 3, so 1200, and is held to the last pixel at 100 + 200 - 1
    // = 299.
    EXPECT_EQ(mapper.mapRelative(true, 10 * ms, nullptr, 0.9, 0.9), (MapPoint{299, 299}));
}
