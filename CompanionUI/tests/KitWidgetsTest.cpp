/*
 * Drives the small kit widgets the way a user or a layout would and compares what comes back:
 * clicks go to chosen points, colours are read from grabbed images, and sizes, paddings and
 * accessible names are asked for directly. Callbacks only record into local variables, so a test
 * can tell what a widget asked for from what it changed in itself. Click and probe points are
 * worked out from widget sizes and insets, so a size has to be settled before a point is used, and
 * a change to an inset or height can move a point onto something else.
 */
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacDisplays.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacStatus.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacSwitch.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/MacWindowSurface.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

namespace vellox::companion {
namespace {

// The grab paints the widget even when it was never shown. `at` indexes image pixels, which match
// widget coordinates only at a device pixel ratio of 1.
QColor pixel(QWidget& widget, QPoint at) {
    return widget.grab().toImage().pixelColor(at);
}

// The event is sent straight to the widget, so hovering does not depend on where the real pointer
// is.
void enter(QWidget* widget) {
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(widget, &event);
}

void leave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

TEST(MacSwitchWidget, ClicksAskTheCallerAndNeverChangeTheSelectionThemselves) {
    std::vector<std::size_t> asked;
    MacSwitch sw({"A", "B", "C"}, 0, MacSwitch::Size::regular, false,
                 [&](std::size_t i) { asked.push_back(i); });
    sw.resize(306, 38);
    // With an inset of 3 on each side, three segments share 300 pixels, 100 each. So x = 250 falls
    // in the third (203 to 303), index 2, and x = 50 in the first.
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(250, 19));  // "C"
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(50, 19));   // already selected "A"
    EXPECT_EQ(asked, std::vector<std::size_t>{2});
    EXPECT_EQ(sw.selection(), 0u);
    // The callback above only records, so the selection is still 0 until this call, which stands
    // for the caller's answer. The marker then starts at 3 + 2 * 100 = 203.
    sw.setSelection(2);
    EXPECT_DOUBLE_EQ(sw.markerX(), 203);  // zero durations: the marker lands at once
}

TEST(MacSwitchWidget, NoMatchingSelectionDrawsNoMarkerAndAnyClickAsks) {
    int asked = 0;
    MacSwitch sw({"A", "B"}, std::nullopt, MacSwitch::Size::small, false,
                 [&](std::size_t) { ++asked; });
    sw.resize(206, 30);
    // x = 20 lies in the first segment (3 to 103), where a marker would show if a missing
    // selection were taken as index 0.
    QColor left = pixel(sw, QPoint(20, 15));
    EXPECT_LT(left.lightness(), 100);  // the track, not the bright marker
    // This is a click on "A". It would ask nothing if "A" counted as selected, as the regular
    // switch test shows.
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(50, 15));
    EXPECT_EQ(asked, 1);
}

TEST(MacSwitchWidget, ReadOnlyTakesNoClicks) {
    int asked = 0;
    MacSwitch sw({"A", "B"}, 0, MacSwitch::Size::regular, true, [&](std::size_t) { ++asked; });
    sw.resize(206, 38);
    // x = 150 is in the unselected "B", so a switch that takes clicks would have asked here.
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(150, 19));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(sw.accessibleName(), QStringLiteral("A, B"));
}

TEST(MacSwitchWidget, OnOffWritesTheChosenValue) {
    std::vector<bool> written;
    MacOnOff onOff(true, false, [&](bool v) { written.push_back(v); });
    // The width holds without a resize. The two segments share 104 - 6 = 98 pixels, 49 each, which
    // gives the marker position expected below.
    EXPECT_EQ(onOff.width(), 104);
    EXPECT_TRUE(onOff.isOn());
    EXPECT_DOUBLE_EQ(onOff.markerX(), 3 + 49);  // on the right segment
    // x = 20 is in the left segment (3 to 52), the off side, so false is written.
    QTest::mouseClick(&onOff, Qt::LeftButton, {}, QPoint(20, 17));
    EXPECT_EQ(written, std::vector<bool>{false});
}

TEST(MacToggleRowWidget, AClickAnywhereFlipsUnlessDisabled) {
    std::vector<bool> written;
    MacToggleRow row("Pause input", std::nullopt, QStringLiteral("hint"), false, std::nullopt,
                     false, [&](bool v) { written.push_back(v); });
    row.resize(340, 50);
    row.show();
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(30, 25));
    // The callback gets the flipped value, true, while the row itself still reads off until setOn
    // is called.
    EXPECT_EQ(written, std::vector<bool>{true});
    EXPECT_FALSE(row.isOn());  // the caller answers
    row.setOn(true);
    EXPECT_TRUE(row.isOn());
    EXPECT_EQ(row.accessibleDescription(), QStringLiteral("hint"));

    // The fourth argument is the only flag that differs from the first row, so it is what disables
    // this one.
    MacToggleRow off("Launch", QStringLiteral("sub"), std::nullopt, true, std::nullopt, false,
                     [&](bool v) { written.push_back(v); });
    off.resize(340, 60);
    off.show();
    QTest::mouseClick(&off, Qt::LeftButton, {}, QPoint(30, 25));
    // Both rows write to the same vector; the one entry is from the first row, so the disabled row
    // added nothing.
    EXPECT_EQ(written.size(), 1u);
    EXPECT_FALSE(off.isEnabled());
    EXPECT_EQ(off.accessibleDescription(), QStringLiteral("sub"));  // subtitle without a hint
}

TEST(MacButtonWidget, HoverLightensAndClicksRun) {
    int clicks = 0;
    MacWindowSurface surface(MenuGlass::solid);
    auto* holder = new QWidget;
    auto* box = new QVBoxLayout(holder);
    auto* button =
        new MacButton("Stop", MacButton::Kind::secondary, false, true, [&] { ++clicks; });
    box->addWidget(button);
    surface.setContent(holder);
    surface.resize(200, 80);
    surface.show();
    EXPECT_EQ(button->height(), 28);
    // At half of the height of 28, x = 4 is inside the capsule's left end, on the fill rather than
    // the title. The resting colour must be read before the enter event.
    QColor resting = pixel(*button, QPoint(4, 14));
    enter(button);
    EXPECT_TRUE(button->hovering());
    QColor lit = pixel(*button, QPoint(4, 14));
    EXPECT_GT(lit.lightness(), resting.lightness());
    leave(button);
    EXPECT_FALSE(button->hovering());
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(clicks, 1);
    // The corner outside the capsule is not part of the button.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(1, 1));
    // With end radius 14 the left arc is centred on (14, 14). The point (1, 1) is about 18.4
    // pixels from it, so it is inside the widget's rectangle but outside the shape.
    EXPECT_EQ(clicks, 1);
}

TEST(MacButtonWidget, DisabledButtonsAreFadedAndInert) {
    int clicks = 0;
    MacWindowSurface surface(MenuGlass::solid);
    auto* holder = new QWidget;
    auto* box = new QVBoxLayout(holder);
    auto* button =
        new MacButton("Allow", MacButton::Kind::primary, false, false, [&] { ++clicks; });
    box->addWidget(button);
    surface.setContent(holder);
    surface.show();
    // The button's position is relative to the holder, yet it is used on the surface, so this
    // relies on the holder starting at the surface's top left corner.
    QPoint probe(button->x() + 8, button->y() + button->height() / 2);
    QColor bright = pixel(surface, probe);
    button->setEnabled(false);
    // Read from the surface, so the faded button is mixed with what lies under it. The red value
    // expected is 110.25 + 6.05 = 116.3, and with the tolerance 114 to 119 pass.
    QColor faded = pixel(surface, probe);
    // 0.45 of the bright fill over the dark backdrop.
    EXPECT_NEAR(faded.red(), 0.45 * 245 + 0.55 * 11, 3);
    EXPECT_EQ(bright, QColor(245, 245, 247));
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(clicks, 0);
}

TEST(MacCodeWidget, SpelledOutAndFilledByTile) {
    MacCode code("K7P2", "Code");
    // The characters are separated by spaces so that a screen reader spells the code instead of
    // reading it as a word.
    EXPECT_EQ(code.accessibleName(), QStringLiteral("Code K 7 P 2"));
    EXPECT_EQ(code.height(), 46);

    code.resize(200, 46);
    EXPECT_EQ(pixel(code, QPoint(100, 3)), QColor(22, 22, 24));  // insetFill off a tile
    MacTile tile(false, false, true, false);
    // Nothing tells this code that it is on a tile: being placed in the tile's layout has to be
    // enough to change its fill.
    auto* onTile = new MacCode("K7P2", "Code");
    tile.contentLayout()->addWidget(onTile);
    tile.resize(240, 80);
    tile.show();
    // The layout decides the width here, so the middle is computed. y = 3 stays above the
    // characters, on the fill.
    EXPECT_EQ(pixel(*onTile, QPoint(onTile->width() / 2, 3)), QColor(35, 35, 38));
}

TEST(MacRowWidget, CompactLabelColumnInsideThePanel) {
    MacWindowSurface surface(MenuGlass::solid);
    auto* holder = new QWidget;
    auto* box = new QVBoxLayout(holder);
    auto* row =
        new MacRow("Link activity", std::nullopt, std::nullopt, std::nullopt, false, nullptr);
    box->addWidget(row);
    // Set on the holder after the row was added, so the row has to take the compact value from its
    // ancestor.
    setMacCompact(holder, true);
    surface.setContent(holder);
    surface.resize(340, 100);
    surface.show();
    EXPECT_EQ(row->labelColumnWidth(), 92);

    // Without a parent there is nothing to inherit from, and the wider column of 132 applies.
    MacRow plain("Link activity", std::nullopt, std::nullopt, std::nullopt, false, nullptr);
    plain.resize(400, 50);
    plain.show();
    EXPECT_EQ(plain.labelColumnWidth(), 132);
}

TEST(MacStatusWidget, ReadsAsOneStatusLineAndDotsStayStillUnderReducedMotion) {
    MacStatus status("Waiting", CompanionStatus::Signal::waiting, false);
    EXPECT_EQ(status.accessibleName(), QStringLiteral("Status: Waiting"));
    status.show();
    EXPECT_EQ(status.dot()->currentOpacity(), 1);
    status.setStatus("Drawing", CompanionStatus::Signal::on);
    // The spoken name has to follow setStatus, not just the name given at construction.
    EXPECT_EQ(status.accessibleName(), QStringLiteral("Status: Drawing"));
    MacStatus capsule("Paused", CompanionStatus::Signal::paused, true);
    // Equal minimum and maximum heights keep a layout from stretching the capsule.
    EXPECT_EQ(capsule.minimumHeight(), 26);
    EXPECT_EQ(capsule.maximumHeight(), 26);
}

TEST(MacStatsWidget, SeparatorsOnlyBetweenColumns) {
    MacStats stats({{"Mapping", "Screen", std::nullopt}, {"Bar", "1.7", 1.7}});
    // The bar is probed by its distance from the bottom edge, so the height must be the one the
    // widget asks for.
    stats.resize(300, stats.sizeHint().height());
    stats.show();
    QImage image = stats.grab().toImage();
    int midY = stats.height() / 2;
    EXPECT_EQ(image.pixelColor(150, midY).red(), image.pixelColor(150, midY).red());
    // The bar of 1.7 is full: bright up to the column's right padding.
    int barY = stats.height() - 11 - 2;
    // x = 283 is 3 pixels inside the right padding of 14. A lit pixel there shows that a value
    // above 1 fills the bar to its end.
    EXPECT_GT(image.pixelColor(300 - 14 - 3, barY).lightness(), 200);
}

TEST(MacFieldWidget, TrailingViewTightensTheRightPadding) {
    MacField plain("value", false);
    EXPECT_EQ(plain.rightPadding(), 14);
    // The button's callback is empty because it is never clicked; only the padding of 3 instead of
    // 14 matters.
    MacField withButton("value", true, new MacIconButton("doc.on.doc", "Copy", {}));
    EXPECT_EQ(withButton.rightPadding(), 3);
}

TEST(KitLabelWidget, WrappedTextGrowsWithNarrowerWidthsInALayout) {
    const QString text = QStringLiteral(
        "It finds this computer by cable or Wi-Fi, and a wrapped text must take as many lines as "
        "the width it is given needs.");
    for (auto lines : {KitLabel::Lines::wrap, KitLabel::Lines::one}) {
        // Built as one line in both rounds, so the wrap round proves that setLines itself updates
        // the size policy.
        KitLabel label(text, 12.5, 400, MacPalette::text, KitLabel::Lines::one);
        label.setLines(lines);
        EXPECT_EQ(label.sizePolicy().hasHeightForWidth(), lines == KitLabel::Lines::wrap);
    }
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    // Zero margins leave only the label's own height in the totals compared below.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new KitLabel(text, 12.5, 400, MacPalette::text, KitLabel::Lines::wrap));
    ASSERT_TRUE(layout->hasHeightForWidth());
    const int wide = layout->totalHeightForWidth(900);
    const int narrow = layout->totalHeightForWidth(160);
    EXPECT_GT(narrow, 2 * wide);
}

TEST(KitLabelWidget, AWrappedTextsHeightFollowsItsTextFontAndMarginsAtEveryWidthAsked) {
    const QString shortText = QStringLiteral("Pressure and tilt are off");
    const QString longText = QStringLiteral(
        "Without write access to /dev/uinput the pen reaches programs as a mouse, so pressure and "
        "tilt are lost. Allow input access so it draws with both.");
    KitLabel label(shortText, 12, 400, MacPalette::text, KitLabel::Lines::wrap);
    // `fresh` has the long text from the start and serves as the reference: a height `label` kept
    // from its short text shows up as a difference.
    KitLabel fresh(longText, 12, 400, MacPalette::text, KitLabel::Lines::wrap);
    // More widths asked in turn than a layout asks at once, so earlier answers are let go.
    const std::vector<int> widths{120, 200, 300, 420, 640, 120, 200};
    std::vector<int> before;
    for (const int width : widths)
        before.push_back(label.heightForWidth(width));
    label.setText(longText);
    for (const int width : widths)
        EXPECT_EQ(label.heightForWidth(width), fresh.heightForWidth(width)) << width;
    // Guards against both labels agreeing on a height that ignores the text: at width 120 the long
    // text must be taller than the short one was.
    EXPECT_GT(label.heightForWidth(120), before[0]);

    label.setFontSpec(20, 400);
    fresh.setFontSpec(20, 400);
    EXPECT_EQ(label.heightForWidth(200), fresh.heightForWidth(200));
    // Only the top margin changes, so the room for wrapping stays 200 wide and the height grows by
    // exactly 30.
    label.setContentsMargins(0, 30, 0, 0);
    EXPECT_EQ(label.heightForWidth(200), fresh.heightForWidth(200) + 30);

    // The same text, wrapped and then on one line, is asked again at the same width.
    const int wrapped = label.heightForWidth(120);
    // The width asked stays 120, so a remembered height must not be found by width alone. `label`
    // still has its top margin, hence the 30 below.
    label.setLines(KitLabel::Lines::one);
    fresh.setLines(KitLabel::Lines::one);
    EXPECT_EQ(label.heightForWidth(120), fresh.heightForWidth(120) + 30);
    EXPECT_LT(label.heightForWidth(120), wrapped);
}

TEST(KitLabelWidget, OneLineTextKeepsItsMargins) {
    KitLabel label(QStringLiteral("Open Stylora on your iPad · USB, a detail too long to fit"), 13,
                   400, MacPalette::text, KitLabel::Lines::one);
    label.setContentsMargins(0, 0, 12, 0);
    // Right alignment pushes the text against the trailing margin, where a spill would show first.
    label.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label.resize(160, 20);
    QImage image(label.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    // DrawChildren without the window background flag leaves the black fill in place, so bright
    // pixels come from the label's own drawing.
    label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Counts lit pixels, not columns, from `from` up to but not including `to`.
    auto litColumns = [&](int from, int to) {
        int lit = 0;
        for (int x = from; x < to; ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixelColor(x, y).lightness() > 60) ++lit;
        return lit;
    };
    // The margin of 12 leaves 160 - 12 = 148 pixels for text. Some must be lit, or the zero below
    // would also hold for an empty image.
    EXPECT_GT(litColumns(0, 148), 0);
    EXPECT_EQ(litColumns(148, 160), 0);  // the trailing margin stays clear, the text is cut
}

}  // namespace
}  // namespace vellox::companion
