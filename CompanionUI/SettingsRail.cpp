/*
 * Draws the settings window's column of page buttons and turns clicks and keys into page choices.
 * A click runs the item's action, which hands the tab to the select callback; the rail does not
 * mark the page itself, so the callback's owner has to answer with setSelection. An arrow key goes
 * through the item's step callback to SettingsRail::step, which focuses the other item and clicks
 * it, so keys and mouse end on the same path. The badge's pulse and an item's colour change run in
 * KitAnimator under a widget and a name, and are stopped by the same pair.
 */
#include "CompanionUI/SettingsRail.h"

#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/KitFocus.h"
#include "CompanionUI/MacStyle.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellox::companion {

namespace {

// Blends each channel in a straight line, alpha included: share 0 gives a, 1 gives b, and alpha
// 0.5 towards 1 at share 0.5 gives 0.75.
QColor mixed(Rgba a, Rgba b, double share) {
    QColor from = qcolor(a);
    QColor to = qcolor(b);
    auto mix = [share](double x, double y) { return x + (y - x) * share; };
    return QColor::fromRgbF(static_cast<float>(mix(from.redF(), to.redF())),
                            static_cast<float>(mix(from.greenF(), to.greenF())),
                            static_cast<float>(mix(from.blueF(), to.blueF())),
                            static_cast<float>(mix(from.alphaF(), to.alphaF())));
}

// The rail's page symbols, drawn in line strokes inside a 22 x 22 frame.
void paintRailSymbol(QPainter& p, const QRectF& frame, SettingsTab tab, const QColor& colour) {
    // The caller draws the title with the same painter afterwards; without save and restore it
    // would be shifted by the translation below.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(frame.topLeft());
    QPen pen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (tab) {
    case SettingsTab::ipad:
        p.drawRoundedRect(QRectF(2, 5, 18, 12.5), 2.5, 2.5);
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(17.6, 11.25), 0.9, 0.9);
        break;
    case SettingsTab::permissions: {
        QPainterPath hand;
        hand.moveTo(6.5, 12);
        hand.lineTo(6.5, 6);
        hand.moveTo(9.5, 11);
        hand.lineTo(9.5, 3.8);
        hand.moveTo(12.5, 11);
        hand.lineTo(12.5, 4.5);
        hand.moveTo(15.5, 11.5);
        hand.lineTo(15.5, 6.5);
        hand.moveTo(15.5, 11.5);
        hand.cubicTo(15.5, 17, 14, 19.5, 10.5, 19.5);
        hand.cubicTo(7.5, 19.5, 6, 17, 4, 13.5);
        hand.lineTo(3.2, 12);
        p.drawPath(hand);
        break;
    }
    case SettingsTab::mapping:
        // Dashes count in pen widths: at 1.6 wide they are 2.56 long with gaps of 2.24, which the
        // round caps narrow to 0.64. The painter holds a copy of the pen, so it has to be set
        // again.
        pen.setDashPattern({1.6, 1.4});
        p.setPen(pen);
        p.drawRoundedRect(QRectF(2.5, 4.5, 17, 13), 2, 2);
        break;
    case SettingsTab::pencilTest: {
        // Angles are in sixteenths of a degree: 0 is at three o'clock and 180 * 16 runs
        // counterclockwise over the top. The frame's centre, (11, 13), lies on the base line drawn
        // next.
        p.drawArc(QRectF(2, 4, 18, 18), 0, 180 * 16);
        p.drawLine(QPointF(2, 13), QPointF(20, 13));
        p.drawLine(QPointF(11, 13), QPointF(15.2, 7.8));
        p.setBrush(colour);
        p.drawEllipse(QPointF(11, 13), 1.3, 1.3);
        break;
    }
    case SettingsTab::appKeys:
        for (double x : {4.0, 12.5})
            for (double y : {3.5, 12.0})
                p.drawEllipse(QRectF(x, y, 6, 6));
        break;
    case SettingsTab::general: {
        const QPointF c(11, 11);
        for (int i = 0; i < 8; ++i) {
            // Eight spokes 45 degrees apart, each from radius 6.2, on the ring drawn below, out to
            // 8.6.
            double a = i * std::numbers::pi / 4;
            p.drawLine(c + QPointF(std::cos(a) * 6.2, std::sin(a) * 6.2),
                       c + QPointF(std::cos(a) * 8.6, std::sin(a) * 8.6));
        }
        p.drawEllipse(c, 6.2, 6.2);
        p.drawEllipse(c, 2.4, 2.4);
        break;
    }
    case SettingsTab::diagnostics: {
        QPainterPath wave;
        wave.moveTo(1.5, 12);
        wave.lineTo(6, 12);
        wave.lineTo(8.5, 6);
        wave.lineTo(11.5, 18);
        wave.lineTo(14, 9);
        wave.lineTo(15.5, 12);
        wave.lineTo(20.5, 12);
        p.drawPath(wave);
        break;
    }
    case SettingsTab::about:
        p.drawEllipse(QPointF(11, 11), 8.5, 8.5);
        p.drawLine(QPointF(11, 10), QPointF(11, 15.5));
        // The brush is filled only now; set earlier, it would fill the outer circle too.
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(11, 6.8), 1.1, 1.1);
        break;
    }
    p.restore();
}

}  // namespace

// --- RailBadge

RailBadge::RailBadge(CompanionStatus::Signal signal, QWidget* parent)
    : QWidget(parent), signal_(signal) {
    setFixedSize(11, 11);
    // The badge lies over its button, so a click on the dot has to pass through to it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName({});
}

void RailBadge::setSignal(CompanionStatus::Signal signal) {
    // The same signal again leaves a running pulse undisturbed.
    if (signal == signal_) return;
    signal_ = signal;
    // While hidden no pulse is started; showEvent decides from the signal kept here.
    if (isVisible()) setDim(RailBadgeLook::pulses(signal_, KitAnimator::reduceMotion()));
    update();
}

// dim_ says whether the dot pulses, not how bright it is at the moment; that is opacity_.
void RailBadge::setDim(bool dim) {
    dim_ = dim;
    if (!dim) {
        KitAnimator::stop(this, "pulse");
        // Stopping may leave the dot part faded, so full opacity is put back by hand.
        opacity_ = 1;
        update();
        return;
    }
    // A pulse under way keeps its place instead of jumping back to 1.
    if (KitAnimator::running(this, "pulse")) return;
    Timing timing = Timing::easeInOut(RailBadgeLook::pulseSeconds).repeatingReversed();
    KitAnimator::animate(
        this, "pulse", 1.0, RailBadgeLook::dimOpacity, timing,
        [this](double value) {
            opacity_ = value;
            update();
        },
        KitTimings::pulseStepsPerSecond);
}

void RailBadge::showEvent(QShowEvent*) {
    setDim(RailBadgeLook::pulses(signal_, KitAnimator::reduceMotion()));
}

void RailBadge::hideEvent(QHideEvent*) {
    // dim_ stays as it was; the next showEvent works it out again and restarts the pulse from 1 if
    // one is due.
    KitAnimator::stop(this, "pulse");
}

void RailBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(RailBadgeLook::ringColour(menuGlass(this))));
    p.drawEllipse(QRectF(0, 0, 11, 11));
    // Set after the ring is drawn, so only the dot fades. The dot is 7 wide with 2 of ring on each
    // side.
    p.setOpacity(opacity_);
    p.setBrush(qcolor(RailBadgeLook::dotColour(signal_)));
    p.drawEllipse(QRectF(2, 2, 7, 7));
}

// --- RailItemButton

RailItemButton::RailItemButton(SettingsTab tab, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), tab_(tab) {
    // 58 high where the window has room; on a short screen the cells close up to 46.
    setFixedWidth(72);
    setMinimumHeight(46);
    setMaximumHeight(58);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setCursor(Qt::PointingHandCursor);
    // Only the selected item is a Tab stop (setActive); it shows its page, and changes nothing.
    setFocusPolicy(Qt::NoFocus);
    markQuiet(this);
    watchKeyboardFocus();
    setAttribute(Qt::WA_Hover);
    // The length goes along with the bytes, so the title needs no terminating zero.
    const QString title =
        QString::fromUtf8(SettingsTabs::info(tab).title.data(),
                          static_cast<qsizetype>(SettingsTabs::info(tab).title.size()));
    setText(title);
    setAccessibleName(title);
    adoptKitAccessible(this);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

void RailItemButton::setActive(bool active, bool animated) {
    // The rail calls this on all its items at each selection; only those whose state changes go on
    // to animate and tell screen readers.
    if (active == active_) return;
    active_ = active;
    setFocusPolicy(active ? Qt::TabFocus : Qt::NoFocus);
    QAccessible::State changed;
    // This marks which state changed, not its new value, so it is true for deselecting as well.
    // active_ is set before the event goes out, so whoever asks in answer finds the new state.
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
    if (!animated) {
        // An animation still running would overwrite the share set here.
        KitAnimator::stop(this, "active");
        activeShare_ = active ? 1 : 0;
        update();
        return;
    }
    // Starts from the present share: an item deselected at 0.4 fades from 0.4 to 0 without a jump.
    KitAnimator::animate(this, "active", activeShare_, active ? 1.0 : 0.0, Timing::easeInOut(0.18),
                         [this](double value) {
                             activeShare_ = value;
                             update();
                         });
}

void RailItemButton::setSignal(std::optional<CompanionStatus::Signal> signal,
                               const QString& status) {
    // Screen readers hear of the status only when its words change, even if the signal does.
    if (status != accessibleDescription()) {
        setAccessibleDescription(status);
        announceDescription(this);
    }
    if (!signal) {
        // No signal means no badge. The pointer is cleared so that a later signal builds a new
        // one.
        delete badge_;
        badge_ = nullptr;
        return;
    }
    if (!badge_) {
        badge_ = new RailBadge(*signal, this);
        // Top-trailing, 5 down and 16 in from the right: on the symbol's upper right.
        badge_->move(width() - 16 - badge_->width(), 5);
        // A child made after its parent is on screen stays hidden until it is shown.
        badge_->show();
    }
    badge_->setSignal(*signal);
}

// Mouse presses count only inside the rounded cell: (1, 1) is about 24 from the corner's centre at
// (18, 18), beyond the radius of 18, and so misses.
bool RailItemButton::hitButton(const QPoint& pos) const {
    QPainterPath cell;
    cell.addRoundedRect(QRectF(rect()), 18, 18);
    return cell.contains(pos);
}

void RailItemButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RailItemButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void RailItemButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Rgba rest = hovering_ ? MacPalette::softText : MacPalette::secondaryText;
    // The pointer changes only the starting colour, so its effect shrinks as the share grows and
    // is gone at 1.
    const QColor colour = mixed(rest, Rgba{255, 255, 255}, activeShare_);
    // Symbol 22 x 22 over the title, the pair centred in the cell with 4 between them.
    const QFont font = macFont(11, active_ ? 500 : 400);
    const QFontMetricsF metrics(font);
    const double titleHeight = metrics.height();
    // In a cell 58 high with a title 14 high, the pair takes 40 and the symbol starts at 9; the
    // title's top is then at 9 + 26 = 35.
    const double top = (height() - (22 + 4 + titleHeight)) / 2;
    paintRailSymbol(p, QRectF((width() - 22) / 2.0, top, 22, 22), tab_, colour);
    p.setFont(font);
    p.setPen(colour);
    // Never cut or wrapped: the title may run past the cell's edges.
    const double textWidth = metrics.horizontalAdvance(text());
    // drawText takes the baseline, hence the ascent. A title wider than the cell gets a negative x
    // and runs over equally on both sides.
    p.drawText(QPointF((width() - textWidth) / 2, top + 26 + metrics.ascent()), text());
    // Only where the keyboard brought the focus: the item a window opens on is not outlined.
    if (focusRingVisible(this)) paintFocusRing(p, QRectF(rect()), 18);
}

// --- SettingsRail

SettingsRail::SettingsRail(SettingsTab selection, std::function<void(SettingsTab)> select,
                           QWidget* parent)
    : QWidget(parent), select_(std::move(select)) {
    // In this class width is the constant 84, which hides QWidget::width(): an item's 72 and a
    // margin of 6 on each side.
    setFixedWidth(width);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setAccessibleName(QStringLiteral("Settings pages"));
    setKitRole(this, KitRole::pageTabList);
    auto* column = new QVBoxLayout(this);
    // The title bar is the window manager's: the items start near the top.
    column->setContentsMargins(6, 14, 6, 10);
    column->setSpacing(2);
    // Starting in the upper group keeps a divider from standing above the first upper item; one is
    // added wherever the group changes.
    auto group = SettingsTabs::RailGroup::upper;
    for (const auto& entry : SettingsTabs::all()) {
        if (entry.group != group) {
            group = entry.group;
            auto* divider = new QWidget;
            divider->setFixedSize(40, 1);
            // A plain widget paints no background of its own, so without this the divider's colour
            // would not show.
            divider->setAutoFillBackground(true);
            QPalette palette = divider->palette();
            palette.setColor(QPalette::Window, QColor(255, 255, 255, 20));
            divider->setPalette(palette);
            divider->setAccessibleName({});
            column->addSpacing(6);
            column->addWidget(divider, 0, Qt::AlignHCenter);
            column->addSpacing(6);
        }
        const SettingsTab tab = entry.tab;
        auto* item = new RailItemButton(tab, [this, tab] {
            if (select_) select_(tab);
        });
        item->setStep([this, tab](int by) { step(tab, by); });
        // The page the window opens on is marked at once, without a fade.
        item->setActive(tab == selection, false);
        items_.push_back(item);
        // The layout makes the rail the item's parent, so the rail deletes it; items_ only points
        // to it.
        column->addWidget(item, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
}

RailItemButton* SettingsRail::item(SettingsTab tab) const {
    // Relies on SettingsTabs::all() listing the tabs in the order of their enum values from 0, as
    // step does too.
    return items_[static_cast<std::size_t>(tab)];
}

void SettingsRail::setSelection(SettingsTab tab) {
    // The focus follows the selection within the rail, without a ring unless the keyboard moved
    // it (step); a click elsewhere leaves the focus where it is.
    const bool railHadFocus = std::ranges::any_of(items_, [](auto* i) { return i->hasFocus(); });
    for (auto* each : items_)
        each->setActive(each->tab() == tab);
    // After step the new item already has the focus, and keeps it with the keyboard reason it came
    // with.
    if (railHadFocus && !item(tab)->hasFocus()) item(tab)->setFocus(Qt::OtherFocusReason);
}

void SettingsRail::step(SettingsTab from, int by) {
    const int last = static_cast<int>(items_.size()) - 1;
    // Home and End arrive as -100 and 100 and are cut to the ends: with eight items, 2 - 100 gives
    // 0 and 2 + 100 gives 7. One step past an end stays put and selects nothing.
    const int to = std::clamp(static_cast<int>(from) + by, 0, last);
    if (to == static_cast<int>(from)) return;
    RailItemButton* next = items_[static_cast<std::size_t>(to)];
    // Focus goes first, with a keyboard reason, so that setSelection, if the click leads there,
    // finds it already in place.
    next->setFocus(Qt::TabFocusReason);
    next->click();
}

void SettingsRail::setIPadStatus(CompanionStatus::Signal signal, const QString& status) {
    item(SettingsTab::ipad)->setSignal(signal, status);
}

void SettingsRail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 15), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
}

// Return presses as Space does; the arrows, Home and End go to another page.
void RailItemButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
        // A held key clicks once; its repeats are accepted all the same, so they do not travel on
        // to the parent.
        if (!event->isAutoRepeat()) click();
        event->accept();
        return;
    }
    int by = 0;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left: by = -1; break;
    case Qt::Key_Down:
    case Qt::Key_Right: by = 1; break;
    case Qt::Key_Home: by = -100; break;
    case Qt::Key_End: by = 100; break;
    // Other keys take the base class's way, where Space presses and an unused Escape goes on to
    // the parents.
    default: QAbstractButton::keyPressEvent(event); return;
    }
    if (step_) step_(by);
    // Accepted even when the step leads nowhere, so an arrow at either end does not scroll the
    // area around the rail.
    event->accept();
}

}  // namespace vellox::companion
