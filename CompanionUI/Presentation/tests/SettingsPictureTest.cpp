#include "CompanionUI/Presentation/SettingsPicture.h"
#include "VelloxCompanionCore/InputAccessRule.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vellox::companion;
using namespace vellox::companion::SettingsPicture;
namespace Timeline = vellox::companion::AccessibilityHowToTimeline;

namespace {

void expectNear(const Point& actual, const Point& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

}  // namespace

TEST(SettingsPicture, PointerFollowsTheLoop) {
    struct Case {
        Phase phase;
        Pointer expected;
    };
    const Case cases[] = {
        {Phase::rest(), {125.5, 142.5, 1, 1}},        {Phase::approach(0.5), {171, 120, 1, 1}},
        {Phase::approach(1), {216.5, 97.5, 1, 1}},    {Phase::press(), {216.5, 97.5, 0.88, 1}},
        {Phase::slide(0.5), {216.5, 97.5, 1, 1}},     {Phase::on(), {216.5, 97.5, 1, 1}},
        {Phase::reset(0.25), {216.5, 97.5, 1, 0.75}},
    };
    for (const Case& c : cases) {
        const Pointer p = pointer(c.phase);
        EXPECT_NEAR(p.x, c.expected.x, 1e-9);
        EXPECT_NEAR(p.y, c.expected.y, 1e-9);
        EXPECT_DOUBLE_EQ(p.scale, c.expected.scale);
        EXPECT_DOUBLE_EQ(p.opacity, c.expected.opacity);
    }
}

TEST(SettingsPicture, TipTravelsFromRestOntoTheMiddleSwitch) {
    expectNear(pointerTip(pointer(Phase::rest())), {120, 134});
    expectNear(pointerTip(pointer(Phase::approach(1))), {211, 89});
    // Pressing shrinks about the tip, so the tip stays on the switch.
    expectNear(pointerTip(pointer(Phase::press())), {211, 89});
    expectNear(controlCentre(1), {211, 89.5});
    // The frames that stand for "at rest" and "pressing" in the loop.
    EXPECT_EQ(pointer(Timeline::phase(0)), pointer(Phase::rest()));
    EXPECT_EQ(pointer(Timeline::phase(1.6)), pointer(Phase::press()));
}

// On a push button the tip presses the room right of its centred title, so the arrow, which
// hangs down and right of the tip, covers no letter; on a switch or a choice it presses the middle.
TEST(SettingsPicture, TheArrowPressesAButtonPastItsTitle) {
    const double right = cardRight - 10;
    const Point button = pressPoint(Control::button);
    EXPECT_GT(button.x, right - buttonTitleRoom);
    EXPECT_LT(button.x, right);
    EXPECT_GT(button.y, controlCentre(1).y);
    EXPECT_LT(button.y, controlCentre(1).y + 9);  // within the 18-point button
    for (const Control control : {Control::toggle, Control::choice, Control::button}) {
        for (const Phase& phase : {Phase::approach(1), Phase::press(), Phase::on()})
            expectNear(pointerTip(pointer(phase, control)), pressPoint(control));
        expectNear(pointerTip(pointer(Phase::rest(), control)), {120, 134});
    }
    expectNear(pressPoint(Control::toggle), {211, 89});
}

TEST(SettingsPicture, SwitchAmountAndKnob) {
    EXPECT_DOUBLE_EQ(switchAmount(Phase::rest()), 0);
    EXPECT_DOUBLE_EQ(knobOffset(switchAmount(Phase::rest())), 1);
    EXPECT_DOUBLE_EQ(switchAmount(Phase::slide(0.5)), 0.5);
    EXPECT_DOUBLE_EQ(knobOffset(0.5), 6.5);
    EXPECT_DOUBLE_EQ(switchAmount(Phase::reset(0.25)), 0.75);
    EXPECT_DOUBLE_EQ(switchAmount(Phase::reset(0)), 1);
    EXPECT_DOUBLE_EQ(switchAmount(Timeline::phase(Timeline::holdFrame)), 1);
    // Out-of-range amounts are clamped; a value that is not a number counts as off.
    EXPECT_DOUBLE_EQ(knobOffset(1.7), 12);
    EXPECT_DOUBLE_EQ(knobOffset(-3), 1);
    EXPECT_DOUBLE_EQ(knobOffset(std::nan("")), 1);
}

TEST(SettingsPicture, ArrowOutlineScalesWithItsRectangle) {
    const auto unit = arrowOutline(11, 17);
    expectNear(unit[0], {0, 0});
    expectNear(unit[3], {5.8, 16.6});
    expectNear(unit[6], {10.4, 10.5});
    const auto doubled = arrowOutline(22, 34);
    expectNear(doubled[1], {0, 29});
    expectNear(doubled[4], {16, 31.2});
}

TEST(SettingsPicture, DarkVariantChangesEveryColourButTheWindowButtons) {
    const Colours light = colours(false);
    const Colours dark = colours(true);
    EXPECT_EQ(light.window, (Rgba{236, 236, 238}));
    EXPECT_EQ(dark.window, (Rgba{35, 35, 37}));
    EXPECT_EQ(light.accent, (Rgba{0, 122, 255}));
    EXPECT_EQ(dark.accent, (Rgba{10, 132, 255}));
    EXPECT_EQ(light.chevron, (Rgba{29, 29, 31, 0.5}));
    EXPECT_NE(light.border, dark.border);
    EXPECT_NE(light.card, dark.card);
    EXPECT_NE(light.title, dark.title);
    EXPECT_NE(light.placeholder, dark.placeholder);
    EXPECT_NE(light.separator, dark.separator);
    EXPECT_NE(light.trackOff, dark.trackOff);
    EXPECT_NE(light.highlight, dark.highlight);
}

TEST(SettingsPicture, RowsLieOnTheCard) {
    EXPECT_DOUBLE_EQ(rowTop(0), 44);
    EXPECT_DOUBLE_EQ(rowTop(2) + rowHeight, 135);
}

TEST(SettingsPicture, ScenesShowTheLinuxWayToEachRight) {
    // Input access: the password prompt "Allow" brings up, and the typed way below it.
    const Scene posting = postingScene();
    EXPECT_EQ(posting.pane, "Authentication required");
    EXPECT_EQ(posting.control, Control::button);
    EXPECT_EQ(posting.buttonTitle, "Authenticate");
    EXPECT_EQ(posting.rows[2].icon, Icon::terminal);
    EXPECT_NE(posting.rows[2].detail.find(InputAccessRule::fileName), std::string::npos);

    // Screen sharing: the desktop's sharing dialog, and the X11 case that asks nothing.
    const Scene capture = captureScene();
    EXPECT_EQ(capture.pane, "Share your screen");
    EXPECT_EQ(capture.control, Control::button);
    EXPECT_EQ(capture.buttonTitle, "Share");
    EXPECT_EQ(capture.rows[2].name, "On X11");

    // A toggle or a button changes only the middle row; a choice moves from the first row to the
    // middle.
    EXPECT_EQ(controlAmounts(Control::toggle, 0.25), (std::array<double, 3>{0, 0.25, 0}));
    EXPECT_EQ(controlAmounts(Control::button, 0.25), (std::array<double, 3>{0, 0.25, 0}));
    EXPECT_EQ(controlAmounts(Control::choice, 0.25), (std::array<double, 3>{0.75, 0.25, 0}));
    EXPECT_EQ(controlAmounts(Control::choice, 2), (std::array<double, 3>{0, 1, 0}));

    EXPECT_EQ(accessibleLabel("Write access to /dev/uinput", posting),
              "Picture: Write access to /dev/uinput, " + posting.change);
}
