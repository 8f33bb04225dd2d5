// The kit's rows, tiles, status pieces, brand marks and controls in their states.

#include "CompanionUI/BrandMarks.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacDisplays.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacStatus.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacSwitch.h"
#include "CompanionUI/MacText.h"
#include "tools/screenshots/Shots.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vellox::screenshots {

namespace {

using namespace companion;
using S = CompanionStatus::Signal;

// Stacks the children from top to bottom in the order given. Adding them to the layout makes them
// children of the box, which then owns them, so callers can pass freshly made widgets and forget
// them. There are no margins, so nested columns and rows line up at the left edge.
QWidget* column(std::initializer_list<QWidget*> children, int spacing = 10) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* child : children)
        layout->addWidget(child);
    return box;
}

// The counterpart of column() for controls side by side, with the same ownership. Children of
// different heights are centred on one line instead of being pulled to the same height.
QWidget* row(std::initializer_list<QWidget*> children, int spacing = 12) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* child : children)
        layout->addWidget(child, 0, Qt::AlignVCenter);
    // Takes up the spare width at the end, so the children stay together on the left.
    layout->addStretch(1);
    return box;
}

// Marks a control as under the pointer, as a real pointer entering would.
template <typename W> W* hovered(W* widget) {
    // The same point serves as the local, window and global position. The event can live on the
    // stack because sendEvent() delivers it before returning and doesn't take ownership.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(widget, &enter);
    // Hands the widget back in its own type, so the call can wrap a constructor right inside a
    // list of children. No leave event is sent here, so nothing in this helper ends the hover.
    return widget;
}

// A small caption on a single line, for notes between the pieces on a board.
QWidget* label(const char* text) {
    return new KitLabel(QString::fromUtf8(text), 12, 400, MacPalette::tertiaryText,
                        KitLabel::Lines::one);
}

QWidget* tiles() {
    auto tile = [](bool lifted, bool tall, bool stacked, bool stackedRow, const char* text) {
        // The four flags go on in the constructor's order. The calls below turn on at most one of
        // them, so each tile shows one difference from the plain one; stackedRow stays false
        // throughout.
        auto* t = new MacTile(lifted, tall, stacked, stackedRow);
        t->contentLayout()->addWidget(new KitLabel(QString::fromUtf8(text), 14, 400,
                                                   MacPalette::text, KitLabel::Lines::wrap));
        return t;
    };
    // The last entry is a lambda called on the spot: a tile gets its content after it is
    // constructed, which a plain constructor call in the list couldn't do. It sets a code on a
    // tile below the caption that compares it with the code standing alone.
    return column({tile(false, false, false, false, "Plain tile"),
                   tile(true, false, false, false, "Lifted tile"),
                   tile(false, true, false, false, "Tall tile (9 above and below)"),
                   tile(false, false, true, false, "Stacked tile: radius 22, 14 above and below"),
                   new MacCode(QStringLiteral("K7P2"), QStringLiteral("Code")),
                   label("A code off a tile uses the inset fill; on a tile the raised fill:"), [] {
                       auto* t = new MacTile(false, false, true, false);
                       t->contentLayout()->addWidget(
                           new MacCode(QStringLiteral("4827-1934"), QStringLiteral("Code")));
                       return t;
                   }()});
}

// Runs from the simplest row to rows with a detail, a signal or buttons of their own, and ends
// with the two toggle rows. FocusShots presses Tab once on this board, so putting another
// focusable control first can change what that shot shows.
QWidget* rows() {
    return column({
        new MacRow(QStringLiteral("Link activity"), std::nullopt, std::nullopt, std::nullopt, false,
                   new KitLabel(QStringLiteral("Idle"), 13, 400, MacPalette::secondaryText,
                                KitLabel::Lines::one)),
        new MacRow(QStringLiteral("Cable"), QStringLiteral("usbmuxd is running"), std::nullopt,
                   S::on, true, new MacOnOff(true, false, {})),
        new MacTitleRow(QStringLiteral("Sam's iPad"), std::nullopt, std::nullopt, std::nullopt,
                        false, false,
                        new KitLabel(QStringLiteral("Wi-Fi · Pencil touching"), 13, 400,
                                     MacPalette::secondaryText, KitLabel::Lines::one)),
        new MacTitleRow(
            QStringLiteral("Waiting for your iPad"),
            QStringLiteral("Open Stylora on the iPad. It finds this computer by cable or "
                           "Wi-Fi."),
            S::waiting, std::nullopt, false, false),
        new MacTitleRow(
            QStringLiteral("Input access is off"),
            QStringLiteral("Linux needs your OK before Stylora can move the pointer."), S::failed,
            std::nullopt, true, false,
            row({new MacButton(QStringLiteral("Allow"), MacButton::Kind::primary, false, true, {}),
                 new MacButton(QStringLiteral("Show me how"), MacButton::Kind::secondary, false,
                               true, {})})),
        new MacToggleRow(QStringLiteral("Pause input"), std::nullopt,
                         QStringLiteral("Pencil, shortcuts, typing and the Display picture stop"),
                         false, std::nullopt, false, {}),
        new MacToggleRow(QStringLiteral("Launch at login"), QStringLiteral("Unavailable here"),
                         std::nullopt, true, QStringLiteral("Needs approval"), true, {}),
    });
}

// The four signals appear twice, first as labelled capsules and then as bare dots. The last dot
// has the waiting signal but is given the alert colour, which shows the colour being set apart
// from the signal.
QWidget* status() {
    return column({
        row({new MacStatus(QStringLiteral("Drawing over USB"), S::on, true),
             new MacStatus(QStringLiteral("Waiting"), S::waiting, true)}),
        row({new MacStatus(QStringLiteral("Paused"), S::paused, true),
             new MacStatus(QStringLiteral("Input access is off"), S::failed, true)}),
        row({new MacStatus(QStringLiteral("No capsule"), S::on, false), new MacStatusDot(S::on),
             new MacStatusDot(S::waiting), new MacStatusDot(S::paused), new MacStatusDot(S::failed),
             new MacStatusDot(S::waiting, MacPalette::alert)}),
        new MacCap(QStringLiteral("Trusted iPads"), QStringLiteral("2 of 8")),
        new MacFoot(QStringLiteral("A footnote wraps to its full height and pulls itself up "
                                   "towards the block above it.")),
        row({new MacLinkButton(QStringLiteral("Open Diagnostics"), {}),
             hovered(new MacLinkButton(QStringLiteral("Hovered link"), {}))}),
    });
}

QWidget* brand() {
    return column({
        row({new BrandCircle(false, false), new BrandCircle(true, false),
             new BrandCircle(true, true), new BrandCircle(true, false, 44.0), new MacWordmark(13)}),
        row({new BrandWordmark(20)}),
        row({new BrandLogo(60),
             [] {
                 // The other marks here take their size, if any, in the constructor; this one is
                 // given 64 by 40 afterwards, so it is built in a lambda called on the spot.
                 auto* mark = new BrandMark;
                 mark->setFixedSize(64, 40);
                 return mark;
             }()}),
    });
}

// FocusShots takes two pictures of this board, after one and after two presses of Tab. Reordering
// the first controls can change which ones those pictures show.
QWidget* buttons() {
    using K = MacButton::Kind;
    // Made ahead of the list because setEnabled() returns nothing and can't be part of the
    // expression there. It goes into the second row, beside the hovered buttons.
    auto* disabled = new MacButton(QStringLiteral("Disabled"), K::primary, false, false, {});
    disabled->setEnabled(false);
    // The tile is filled before it joins the column, so that the secondary and the compact primary
    // button can be seen on a tile's fill as well as on the bare surface.
    auto* onTile = new MacTile(false, false, true, false);
    onTile->contentLayout()->addWidget(
        row({new MacButton(QStringLiteral("On a tile"), K::secondary, false, false, {}),
             new MacButton(QStringLiteral("Compact"), K::primary, false, true, {})}));
    // Ordinary and hovered versions stand near each other for comparison. The callbacks are left
    // empty, as the board is there to be looked at.
    return column({
        row({new MacButton(QStringLiteral("Primary"), K::primary, false, false, {}),
             new MacButton(QStringLiteral("Secondary"), K::secondary, false, false, {}),
             new MacButton(QStringLiteral("Danger"), K::danger, false, false, {})}),
        row({hovered(new MacButton(QStringLiteral("Hovered"), K::primary, false, false, {})),
             hovered(new MacButton(QStringLiteral("Hovered"), K::secondary, false, false, {})),
             disabled}),
        new MacButton(QStringLiteral("Full width"), K::primary, true, false, {}),
        onTile,
        new MacDropdownButton(QStringLiteral("Main display"), MacDropdownButton::Chevron::down, {}),
        hovered(new MacDropdownButton(QStringLiteral("Choose an app…"),
                                      MacDropdownButton::Chevron::right, {})),
        new MacField(QStringLiteral("3F2A-91C0-77DE-0B14"), true,
                     new MacIconButton(QStringLiteral("doc.on.doc"), QStringLiteral("Copy"), {})),
        new MacField(QStringLiteral("A plain field with no trailing view"), false),
        row({new MacIconButton(QStringLiteral("xmark"), QStringLiteral("Close"), {}),
             hovered(new MacIconButton(QStringLiteral("plus"), QStringLiteral("Add"), {})),
             new MacIconButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Rescan"), {}),
             new MacChip(QStringLiteral("Wi-Fi · 14 ms"), MacPalette::text),
             new MacChip(QStringLiteral("Poor"), MacPalette::alert), new GripDots}),
        new MacMenuItem(QStringLiteral("Settings…"), QStringLiteral("Ctrl+,"), {}),
        hovered(new MacMenuItem(QStringLiteral("Quit Stylora"), QStringLiteral("Ctrl+Q"), {})),
    });
}

QWidget* switches() {
    // Shared by four of the switches below, so it must not be moved into one of them.
    std::vector<QString> three = {QStringLiteral("Screen"), QStringLiteral("Mouse"),
                                  QStringLiteral("Off")};
    // Selections count from zero: 0 is "Screen", 1 is "Mouse" and 2 is "Off". The third switch has
    // no selection at all and the fourth has a single segment, the two edge cases a change to the
    // selection drawing should be checked against.
    return column({
        new MacSwitch(three, 0, MacSwitch::Size::regular, false, {}),
        new MacSwitch(three, 1, MacSwitch::Size::small, false, {}),
        new MacSwitch(three, std::nullopt, MacSwitch::Size::regular, false, {}),
        new MacSwitch({QStringLiteral("Only")}, 0, MacSwitch::Size::small, false, {}),
        new MacSwitch(three, 2, MacSwitch::Size::regular, true, {}),
        row({new MacOnOff(true, false, {}), new MacOnOff(false, false, {}),
             new MacOnOff(true, true, {})}),
    });
}

// The first block of stats has no fractions; the second gives one to each entry, including two out
// of the ordinary: 1.7 lies above a whole, and NaN compares false with any number, so a plain
// range check can let it through. The text beside each is set separately and isn't worked out from
// the fraction.
QWidget* displays() {
    // Built first and then handed to the preview below as its content.
    auto* grid = new DotGrid(24, 1.2, white(0.18));
    return column({
        new MacStats({{QStringLiteral("Mapping"), QStringLiteral("Screen"), std::nullopt},
                      {QStringLiteral("App keys"), QStringLiteral("3"), std::nullopt},
                      {QStringLiteral("Pressure"), QStringLiteral("Soft"), std::nullopt}}),
        new MacStats({{QStringLiteral("Full"), QStringLiteral("1.7"), 1.7},
                      {QStringLiteral("Half"), QStringLiteral("0.5"), 0.5},
                      {QStringLiteral("Empty"), QStringLiteral("NaN"), std::nan("")}}),
        new MacPreview(120, grid),
    });
}

// Four boards in two glass styles and three in one style make eleven shots.
void addKit(ShotList& shots) {
    for (auto glass : {MenuGlass::solid, MenuGlass::liquid}) {
        // The solid style keeps the bare name, so "kit-rows" is solid and "kit-rows-liquid" is
        // liquid. FocusShots asks for the bare names, so adding a suffix for solid would break
        // those entries.
        std::string suffix = glass == MenuGlass::solid ? "" : "-liquid";
        // The board is built inside the lambda, so each call makes a fresh set of widgets. The
        // style is captured by value, since the loop variable is gone by the time a stored builder
        // runs. It goes to onSurface() alone; tiles() and the other boards take no style
        // themselves.
        shots.push_back({"kit-tiles" + suffix, [glass] { return onSurface(tiles(), 380, glass); }});
        shots.push_back({"kit-rows" + suffix, [glass] { return onSurface(rows(), 420, glass); }});
        shots.push_back(
            {"kit-buttons" + suffix, [glass] { return onSurface(buttons(), 420, glass); }});
        shots.push_back(
            {"kit-switches" + suffix, [glass] { return onSurface(switches(), 380, glass); }});
    }
    // These three name no style and get the default of onSurface().
    shots.push_back({"kit-status", [] { return onSurface(status(), 420); }});
    shots.push_back({"kit-brand", [] { return onSurface(brand(), 420); }});
    shots.push_back({"kit-displays", [] { return onSurface(displays(), 420); }});
}

// Registers addKit() while the program's static objects are set up, so the boards need no mention
// elsewhere to be in the list.
const ShotRegistration registration(&addKit);

}  // namespace

}  // namespace vellox::screenshots
