/*
 * Gives the kit's hand-painted buttons their mouse and keyboard behaviour, sizes and looks on top
 * of QAbstractButton. MacHoverButton connects clicks to the action and keeps the hover flag; the
 * derived classes here read that flag in paintEvent to choose colours and finish with paintFocus,
 * so the ring lies over the rest. Several measures appear both in sizeHint and in paintEvent and
 * must change together. paintSymbol draws the icons of the dropdown and icon buttons from simple
 * lines.
 */
#include "CompanionUI/MacButton.h"

#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/Presentation/KitMetrics.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vellox::companion {

MacHoverButton::MacHoverButton(std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    watchKeyboardFocus();
    // Calling an empty std::function would throw, so without an action no connection is made and a
    // click only emits the usual signals.
    if (action) QObject::connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

bool MacHoverButton::hitButton(const QPoint& pos) const {
    QPainterPath capsule;
    QRectF r = capsuleRect();
    double radius = std::min(r.width(), r.height()) / 2;
    capsule.addRoundedRect(r, radius, radius);
    // pos names a whole pixel, so its centre is tested. On an 80 by 40 button the radius is 20,
    // and pixel (0, 0), taken at (0.5, 0.5), lies about 27.6 from the corner's centre (20, 20), so
    // a press there is refused.
    return capsule.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void MacHoverButton::enterEvent(QEnterEvent*) {
    // Enter and leave follow the widget's rectangle, not the capsule, so the flag is also set in
    // the corners that hitButton refuses. The repaint is needed because the paint code reads the
    // flag.
    hovering_ = true;
    update();
}

void MacHoverButton::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

void MacHoverButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
        // A held key counts as one press: its repeats are swallowed without a click. Space and the
        // other keys go on to QAbstractButton.
        if (!event->isAutoRepeat()) click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void MacHoverButton::paintFocus(QPainter& painter, const QRectF& shape, double radius) const {
    if (focusRingVisible(this)) paintFocusRing(painter, shape, radius);
}

MacButton::MacButton(const QString& title, Kind kind, bool fullWidth, bool compact,
                     std::function<void()> action, QWidget* parent)
    : MacHoverButton(std::move(action), parent), kind_(kind), fullWidth_(fullWidth),
      compact_(compact) {
    setText(title);
    setAccessibleName(title);
    setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(this, &QAbstractButton::pressed, this, [this] {
        // Both directions share the key "press" and start from the current pressScale_, so a quick
        // release grows back from where the shrinking had got to. Qt also emits released when the
        // pointer is dragged off a held button, which restores the scale without a click.
        KitAnimator::animate(this, "press", pressScale_, 0.98, KitTimings::buttonPress(),
                             [this](double v) { pressScale_ = v, update(); });
    });
    QObject::connect(this, &QAbstractButton::released, this, [this] {
        KitAnimator::animate(this, "press", pressScale_, 1.0, KitTimings::buttonPress(),
                             [this](double v) { pressScale_ = v, update(); });
    });
}

void MacButton::setKind(Kind kind) {
    if (kind == kind_) return;
    kind_ = kind;
    update();
}

QSize MacButton::sizeHint() const {
    auto m = KitMetrics::button(compact_, macOnTile(this));
    QFontMetricsF metrics(macFont(m.textSize, 500));
    double width = std::ceil(metrics.horizontalAdvance(text()) + 2 * m.sidePadding);
    return QSize(static_cast<int>(width), static_cast<int>(m.height));
}

void MacButton::changeEvent(QEvent* event) {
    // The metrics depend on macOnTile(this), so the height is measured again and fixed whenever
    // the button gets another parent.
    if (event->type() == QEvent::ParentChange) {
        setFixedHeight(sizeHint().height());
        updateGeometry();
    }
    QAbstractButton::changeEvent(event);
}

void MacButton::paintEvent(QPaintEvent*) {
    auto m = KitMetrics::button(compact_, macOnTile(this));
    MenuGlass glass = menuGlass(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    QRectF area(rect());
    if (pressScale_ != 1) {
        // Moving the centre to the origin before scaling keeps the button in place: at 0.98 a
        // 200-point capsule is drawn 196 wide, 2 points in on each side.
        painter.translate(area.center());
        painter.scale(pressScale_, pressScale_);
        painter.translate(-area.center());
    }
    QColor fill, ink;
    switch (kind_) {
    case Kind::primary:
        fill = hovering() ? QColor(Qt::white) : qcolor(MacPalette::primaryButtonFill);
        ink = qcolor(MacPalette::primaryButtonText);
        break;
    case Kind::secondary:
    case Kind::danger:
        fill = qcolor(hovering() ? hoveredControlFill(glass) : restingControlFill(glass));
        ink = qcolor(kind_ == Kind::danger ? MacPalette::alert : MacPalette::text);
        break;
    }
    fillCapsule(painter, area, fill);
    QFont font = macFont(m.textSize, 500);
    painter.setFont(font);
    painter.setPen(ink);
    QRectF textArea = area.adjusted(m.sidePadding, 0, -m.sidePadding, 0);
    QString shown = QFontMetricsF(font).elidedText(text(), Qt::ElideRight, textArea.width() + 1);
    painter.drawText(textArea, Qt::AlignCenter | Qt::TextSingleLine, shown);
    paintFocus(painter, area, area.height() / 2);
}

MacDropdownButton::MacDropdownButton(const QString& title, Chevron chevron,
                                     std::function<void()> action, QWidget* parent)
    : MacHoverButton(std::move(action), parent), chevron_(chevron) {
    setText(title);
    setAccessibleName(title);
    setFixedHeight(36);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize MacDropdownButton::sizeHint() const {
    QFontMetricsF metrics(macFont(14, 400));
    // The fixed parts are 16 left of the title, 10 between title and chevron, 12 for the chevron
    // and 12 to its right, 50 in all; paintEvent takes off the same amounts.
    return QSize(static_cast<int>(16 + metrics.horizontalAdvance(text()) + 6 + 4 + 12 + 12), 36);
}

void MacDropdownButton::paintEvent(QPaintEvent*) {
    MenuGlass glass = menuGlass(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillCapsule(painter, QRectF(rect()),
                qcolor(hovering() ? hoveredControlFill(glass) : restingControlFill(glass)));
    QRectF chevronBox(width() - 12 - 12, 0, 12, height());
    paintSymbol(painter, chevronBox,
                chevron_ == Chevron::down ? QStringLiteral("chevron.down")
                                          : QStringLiteral("chevron.right"),
                qcolor(MacPalette::secondaryText), 12);
    QFont font = macFont(14, 400);
    painter.setFont(font);
    painter.setPen(qcolor(MacPalette::text));
    // At a width of 200 the chevron box starts at 176 and the title gets 150. Below 50 the result
    // would be negative, so it stops at 0.
    QRectF textArea(16, 0, std::max(0.0, chevronBox.left() - 4 - 6 - 16), height());
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(text(), Qt::ElideRight, textArea.width()));
    paintFocus(painter, QRectF(rect()), height() / 2.0);
}

MacIconButton::MacIconButton(const QString& symbol, const QString& label,
                             std::function<void()> action, QWidget* parent)
    : MacHoverButton(std::move(action), parent), symbol_(symbol) {
    setFixedSize(34, 34);
    setToolTip(label);
    setAccessibleName(label);
}

bool MacIconButton::hitButton(const QPoint& pos) const {
    QPointF d = QPointF(pos) + QPointF(0.5, 0.5) - QRectF(rect()).center();
    // Pixel (5, 5) is 11.5 from the centre on each axis, 264.5 in squares against 289, and is hit;
    // pixel (4, 4) gives 312.5 and is not.
    return d.x() * d.x() + d.y() * d.y() <= 17.0 * 17.0;
}

void MacIconButton::paintEvent(QPaintEvent*) {
    MenuGlass glass = menuGlass(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(hovering() ? hoveredControlFill(glass) : restingControlFill(glass)));
    painter.drawEllipse(QRectF(0, 0, 34, 34));
    paintSymbol(painter, QRectF(rect()), symbol_,
                qcolor(hovering() ? MacPalette::text : MacPalette::secondaryText), 12);
    paintFocus(painter, QRectF(0, 0, 34, 34), 17);
}

MacMenuItem::MacMenuItem(const QString& title, const QString& shortcut,
                         std::function<void()> action, QWidget* parent)
    : MacHoverButton(std::move(action), parent), shortcut_(shortcut) {
    setText(title);
    setAccessibleName(title);
    setFixedHeight(32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize MacMenuItem::sizeHint() const {
    double w = 12 + QFontMetricsF(macFont(14, 400)).horizontalAdvance(text()) + 8 +
               QFontMetricsF(macFont(13, 400)).horizontalAdvance(shortcut_) + 12;
    return QSize(static_cast<int>(std::ceil(w)), 32);
}

void MacMenuItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovering()) fillCapsule(painter, QRectF(rect()), qcolor(white(0.06)));
    // Title and shortcut share this one rectangle, drawn from opposite ends, and neither is
    // shortened. The 8-point gap between them comes from sizeHint, so in a narrower row they can
    // meet.
    QRectF inner = QRectF(rect()).adjusted(12, 0, -12, 0);
    painter.setFont(macFont(13, 400));
    painter.setPen(qcolor(MacPalette::secondaryText));
    painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shortcut_);
    painter.setFont(macFont(14, 400));
    painter.setPen(qcolor(MacPalette::text));
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    paintFocus(painter, QRectF(rect()), height() / 2.0);
}

void paintSymbol(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& colour,
                 double size) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, std::max(1.3, size / 8));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPointF c = rect.center();
    // Shapes are placed around the centre in fractions of half the size. For size 12, h is 6 and
    // the down chevron runs from (-4.2, -1.8) through (0, 2.4) to (4.2, -1.8).
    double h = size / 2;
    if (symbol == QLatin1String("chevron.down")) {
        painter.drawPolyline(QPolygonF{c + QPointF(-h * 0.7, -h * 0.3), c + QPointF(0, h * 0.4),
                                       c + QPointF(h * 0.7, -h * 0.3)});
    } else if (symbol == QLatin1String("chevron.right")) {
        painter.drawPolyline(QPolygonF{c + QPointF(-h * 0.3, -h * 0.7), c + QPointF(h * 0.4, 0),
                                       c + QPointF(-h * 0.3, h * 0.7)});
    } else if (symbol == QLatin1String("xmark")) {
        painter.drawLine(c + QPointF(-h * 0.6, -h * 0.6), c + QPointF(h * 0.6, h * 0.6));
        painter.drawLine(c + QPointF(h * 0.6, -h * 0.6), c + QPointF(-h * 0.6, h * 0.6));
    } else if (symbol == QLatin1String("plus") || symbol == QLatin1String("minus")) {
        painter.drawLine(c + QPointF(-h * 0.7, 0), c + QPointF(h * 0.7, 0));
        if (symbol == QLatin1String("plus"))
            painter.drawLine(c + QPointF(0, -h * 0.7), c + QPointF(0, h * 0.7));
    } else if (symbol == QLatin1String("doc.on.doc")) {
        painter.drawRoundedRect(QRectF(c.x() - h * 0.7, c.y() - h * 0.9, h * 1.1, h * 1.3), 1.5,
                                1.5);
        painter.drawRoundedRect(QRectF(c.x() - h * 0.35, c.y() - h * 0.45, h * 1.1, h * 1.3), 1.5,
                                1.5);
    } else if (symbol == QLatin1String("arrow.clockwise")) {
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arc starts at 60 degrees and runs 300 clockwise to 120, which leaves a 60-degree gap at
        // the top.
        painter.drawArc(QRectF(c.x() - h * 0.8, c.y() - h * 0.8, h * 1.6, h * 1.6), 60 * 16,
                        -300 * 16);
    } else if (symbol == QLatin1String("questionmark")) {
        painter.setFont(macFont(size * 1.1, 500));
        painter.drawText(rect, Qt::AlignCenter, QStringLiteral("?"));
    } else {
        painter.setBrush(colour);
        painter.drawEllipse(c, 1.5, 1.5);
    }
    painter.restore();
}

}  // namespace vellox::companion
