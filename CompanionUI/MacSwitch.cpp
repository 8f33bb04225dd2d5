/*
 * Draws and drives a segmented switch as one widget, with an undrawn child widget per option to
 * hold the keyboard focus and be spoken. Mouse and key input ends in choose, which changes nothing
 * itself but calls onSelect_; the marker moves only once the owner calls setSelection. That call
 * stores the value, tells assistive technology, moves the Tab stop and starts a slide or fade
 * whose steps repaint the switch. Hit testing, segment placement and painting share one geometry,
 * a 3 pixel inset and segments of segmentWidth, so they must change together.
 */
#include "CompanionUI/MacSwitch.h"

#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/MacStyle.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vellox::companion {

MacSwitch::MacSwitch(std::vector<QString> titles, std::optional<std::size_t> selection, Size size,
                     bool readOnly, std::function<void(std::size_t)> onSelect, QWidget* parent)
    : QWidget(parent), titles_(std::move(titles)), size_(size), readOnly_(readOnly),
      onSelect_(std::move(onSelect)) {
    // An index past the end becomes no selection, so the rest of the class can use selection_ as
    // an index without checking it again. With two titles, 1 is kept and 2 is dropped.
    if (selection && *selection >= titles_.size()) selection.reset();
    selection_ = selection;
    // Starts at its final value, so a switch built with a selection shows its marker at the first
    // paint, without a fade.
    markerOpacity_ = selection_ ? 1 : 0;
    setFixedHeight(static_cast<int>(KitMetrics::switchHeight(size_)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without tracking, Qt reports moves only while a button is held and the hover colour would
    // not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    if (readOnly_) {
        // With no segments to name the options, the switch names them all itself, as in "Off, On".
        QStringList all;
        for (const auto& t : titles_)
            all << t;
        setAccessibleName(all.join(QStringLiteral(", ")));
    }
    // The segments take the focus, the switch itself none: Tab lands on an option, as on a radio
    // button, and a screen reader says which one and whether it is chosen.
    setFocusPolicy(Qt::NoFocus);
    // Segments are made in title order, so an index means the same in segments_ and titles_. As
    // children of the switch they are deleted with it.
    if (!readOnly_)
        for (std::size_t i = 0; i < titles_.size(); ++i)
            segments_.push_back(new MacSwitchSegment(this, i));
    // Null for a read-only switch or one without titles; neither can be reached by Tab. The proxy
    // sends a setFocus on the switch to the segment.
    if (MacSwitchSegment* first = stop()) {
        first->setFocusPolicy(Qt::TabFocus);
        setFocusProxy(first);
    }
    watchKeyboardFocus();
    adoptKitAccessible(this);
}

MacSwitchSegment::MacSwitchSegment(MacSwitch* owner, std::size_t index)
    : QWidget(owner), owner_(owner), index_(index) {
    // Clicks and hover are the switch's, which draws the segments.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Every segment starts outside the Tab order; the switch then lets in one at a time, here
    // through its constructor and later through moveStop.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(owner->title(index));
    watchKeyboardFocus();
    adoptKitAccessible(this);
}

// The switch draws the focus ring round itself.
void MacSwitchSegment::focusInEvent(QFocusEvent* event) {
    owner_->update();
    QWidget::focusInEvent(event);
}

void MacSwitchSegment::focusOutEvent(QFocusEvent* event) {
    owner_->update();
    QWidget::focusOutEvent(event);
}

// Once the segments are gone, segment and stop return null, and that alone switches off the state
// events, the Tab stop and the focus ring in the other methods.
void MacSwitch::setAnnounces(bool announces) {
    announces_ = announces;
    if (announces) return;
    setFocusProxy(nullptr);
    for (MacSwitchSegment* segment : segments_)
        delete segment;
    segments_.clear();
}

MacSwitchSegment* MacSwitch::segment(std::size_t index) const {
    return index < segments_.size() ? segments_[index] : nullptr;
}

MacSwitchSegment* MacSwitch::stop() const {
    return segment(selection_.value_or(0));
}

// The focus widget is one for the whole application, so the parent check keeps out a segment of
// another switch.
bool MacSwitch::segmentHasFocus() const {
    const QWidget* focus = QApplication::focusWidget();
    return focus && focus->parentWidget() == this && dynamic_cast<const MacSwitchSegment*>(focus);
}

// Returns early when the right segment is already the stop, as when the selection goes from none
// to 0: the first segment held that place before.
void MacSwitch::moveStop() {
    MacSwitchSegment* to = stop();
    if (!to || to->focusPolicy() == Qt::TabFocus) return;
    QWidget* focused = segmentHasFocus() ? QApplication::focusWidget() : nullptr;
    const bool ring = focused && keyboardFocused(focused);
    // The new stop takes the old one's place in the Tab order, whatever it was given since.
    to->setFocusPolicy(Qt::TabFocus);
    for (MacSwitchSegment* other : segments_) {
        if (other == to || other->focusPolicy() == Qt::NoFocus) continue;
        // Both segments still accept Tab focus at this point; the old one gives it up on the next
        // line.
        QWidget::setTabOrder(other, to);
        other->setFocusPolicy(Qt::NoFocus);
    }
    setFocusProxy(to);
    if (focused) giveFocus(to, ring);
}

// The segments sit in no layout, so they are placed by hand. QRect counts its second corner in:
// with w at 49, the second segment runs from pixel 52 to 100, and at a height of 28 from 3 to 24,
// which is 22 rows, or height minus 6.
void MacSwitch::placeSegments() {
    const double w = segmentWidth();
    for (MacSwitchSegment* segment : segments_) {
        const double left = 3 + static_cast<double>(segment->index()) * w;
        segment->setGeometry(QRect(QPoint(static_cast<int>(left), 3),
                                   QPoint(static_cast<int>(left + w) - 1, height() - 4)));
    }
}

double MacSwitch::segmentWidth() const {
    return KitMetrics::switchSegmentWidth(width(), titles_.size());
}

// markerX_ is current only while a slide runs; at rest the place is worked out from the present
// width and selection.
double MacSwitch::markerX() const {
    return KitAnimator::running(const_cast<MacSwitch*>(this), "marker") ? markerX_ : targetX();
}

double MacSwitch::targetX() const {
    return KitMetrics::switchMarkerX(width(), titles_.size(), selection_.value_or(0));
}

// Never calls onSelect_, so the owner may call this from inside that callback without a loop.
void MacSwitch::setSelection(std::optional<std::size_t> selection) {
    if (selection && *selection >= titles_.size()) selection.reset();
    if (selection == selection_) return;
    // Must come before selection_ changes: at rest markerX() follows the selection, so read later
    // it would give the target and nothing would slide. During a slide it gives the present place,
    // and the new slide starts from there.
    markerX_ = markerX();
    bool wasShown = selection_.has_value();
    const std::optional<std::size_t> was = selection_;
    selection_ = selection;
    // The segments that changed say so; a switch that is part of a row leaves it to the row.
    if (QAccessible::isActive()) {
        QAccessible::State checked;
        checked.checked = true;
        // Sent after selection_ is set, so a listener that asks checked() gets the new answer.
        // From 0 to 1 both segments report; from none to 1 only the second does.
        for (const auto index : {was, selection_}) {
            if (!index || !segment(*index)) continue;
            QAccessibleStateChangeEvent event(segment(*index), checked);
            QAccessible::updateAccessibility(&event);
        }
    }
    moveStop();
    Timing timing = KitTimings::switchMarker(KitAnimator::reduceMotion());
    // From 0 to 2 the marker slides. From none to 2 it has no place to slide from, so it is put at
    // 2 and fades in there.
    if (selection_ && wasShown) {
        double from = markerX_;
        KitAnimator::animate(this, "marker", from, targetX(), timing, [this](double x) {
            markerX_ = x;
            update();
        });
    } else {
        if (selection_) markerX_ = targetX();
        KitAnimator::animate(this, "markerOpacity", markerOpacity_, selection_ ? 1.0 : 0.0, timing,
                             [this](double o) {
                                 markerOpacity_ = o;
                                 update();
                             });
    }
    update();
}

std::optional<std::size_t> MacSwitch::segmentAt(QPointF pos) const {
    double w = segmentWidth();
    // The width check also guards the division below, for a switch too narrow to hold its
    // segments.
    if (titles_.empty() || w <= 0 || pos.y() < 0 || pos.y() > height()) return std::nullopt;
    double x = pos.x() - 3;
    if (x < 0 || pos.x() > width() - 3) return std::nullopt;
    // With segments 49 wide, a point at 60 gives 57 / 49, so index 1. A quotient that reaches the
    // count at the far edge is brought back to the last segment.
    auto index = static_cast<std::size_t>(x / w);
    return std::min(index, titles_.size() - 1);
}

// The widest title sets the width of all segments, measured in the heavier weight of a selected
// one. The 12 and 6 are the text and edge insets paintEvent uses: two options with a widest text
// of 30 give 6 + 2 * 42 = 90.
QSize MacSwitch::sizeHint() const {
    QFontMetricsF metrics(macFont(KitMetrics::switchTextSize(size_), 500));
    double widest = 0;
    for (const auto& t : titles_)
        widest = std::max(widest, metrics.horizontalAdvance(t) + 12);
    return QSize(static_cast<int>(6 + widest * std::max<std::size_t>(titles_.size(), 1) + 0.5),
                 static_cast<int>(KitMetrics::switchHeight(size_)));
}

void MacSwitch::resizeEvent(QResizeEvent*) {
    if (!KitAnimator::running(this, "marker")) markerX_ = targetX();
    placeSegments();
    update();
}

// An empty selection_ equals no index, so with nothing selected any valid option is passed on.
void MacSwitch::choose(std::size_t index) {
    if (readOnly_ || index >= titles_.size() || selection_ == index) return;
    if (onSelect_) onSelect_(index);
}

void MacSwitch::mouseReleaseEvent(QMouseEvent* event) {
    if (readOnly_ || event->button() != Qt::LeftButton) return;
    // Only the place of the release counts: one outside the segments chooses nothing.
    if (auto index = segmentAt(event->position())) choose(*index);
}

// Keys pressed on a focused segment arrive here because QWidget ignores them and Qt passes ignored
// keys to the parent.
void MacSwitch::keyPressEvent(QKeyEvent* event) {
    const std::size_t n = titles_.size();
    if (readOnly_ || n == 0) return QWidget::keyPressEvent(event);
    const std::size_t current = selection_.value_or(0);
    switch (event->key()) {
    // Arrows stop at the ends: Left at 0 chooses 0 again, which choose drops. With nothing
    // selected, either direction chooses the first option.
    case Qt::Key_Left:
    case Qt::Key_Up: choose(selection_ && current > 0 ? current - 1 : current); break;
    case Qt::Key_Right:
    case Qt::Key_Down: choose(selection_ ? std::min(current + 1, n - 1) : 0); break;
    case Qt::Key_Home: choose(0); break;
    case Qt::Key_End: choose(n - 1); break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Wraps round, so of two options 1 leads to (1 + 1) % 2 = 0. Repeats are swallowed, or a
        // held key would keep flipping the switch.
        if (!event->isAutoRepeat()) choose(selection_ ? (current + 1) % n : 0);
        break;
    default: return QWidget::keyPressEvent(event);
    }
    event->accept();
}

void MacSwitch::mouseMoveEvent(QMouseEvent* event) {
    auto index = segmentAt(event->position());
    if (index != hovered_) {
        hovered_ = index;
        update();
    }
}

void MacSwitch::leaveEvent(QEvent*) {
    hovered_.reset();
    update();
}

void MacSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(KitMetrics::switchOpacity(readOnly_, size_));
    MenuGlass glass = menuGlass(this);
    fillCapsule(painter, QRectF(rect()), qcolor(restingControlFill(glass)));
    if (titles_.empty()) return;

    double segment = segmentWidth();
    double inner = height() - 6;
    if (selection_ && markerOpacity_ > 0) {
        QRectF marker(markerX(), 3, segment, inner);
        painter.save();
        // Multiplied, not replaced, so the marker's fade adds to that of the whole switch: 0.5 and
        // 0.5 give 0.25. The restore below keeps it off the titles.
        painter.setOpacity(painter.opacity() * markerOpacity_);
        // The marker's soft shadow: black at 0.35, 2 down, blurred by about 3.
        for (int i = 3; i >= 1; --i) {
            QColor shade(0, 0, 0, static_cast<int>(255 * 0.35 / 3));
            fillCapsule(painter,
                        marker.translated(0, 2).adjusted(-i * 0.5, -i * 0.5, i * 0.5, i * 0.5),
                        shade);
        }
        fillCapsule(painter, marker, qcolor(MacPalette::bright));
        painter.restore();
    }
    double textSize = KitMetrics::switchTextSize(size_);
    for (std::size_t i = 0; i < titles_.size(); ++i) {
        bool selected = selection_ == i;
        QRectF area(3 + i * segment + 6, 3, segment - 12, inner);
        QFont font = macFont(textSize, selected ? 500 : 400);
        painter.setFont(font);
        Rgba ink = selected                        ? MacPalette::onBright
                   : (hovered_ == i && !readOnly_) ? white(1)
                                                   : MacPalette::segmentText;
        painter.setPen(qcolor(ink));
        painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine,
                         QFontMetricsF(font).elidedText(titles_[i], Qt::ElideRight, area.width()));
    }
    // The segment holds the focus, but the ring goes round the whole switch.
    if (MacSwitchSegment* focused = stop(); focused && focusRingVisible(focused))
        paintFocusRing(painter, QRectF(rect()), height() / 2.0);
}

MacOnOff::MacOnOff(bool isOn, bool readOnly, std::function<void(bool)> setIsOn, QWidget* parent)
    : MacSwitch(
          {QStringLiteral("Off"), QStringLiteral("On")}, isOn ? 1 : 0, Size::onOff, readOnly,
          [setIsOn = std::move(setIsOn)](std::size_t index) {
              // The base class sees this lambda, which is never empty, so its own check of
              // onSelect_ does not cover an empty setIsOn.
              if (setIsOn) setIsOn(index == 1);
          },
          parent) {
    // Replaces the expanding width policy the base constructor has just set.
    setFixedWidth(static_cast<int>(KitMetrics::onOffWidth));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

}  // namespace vellox::companion
