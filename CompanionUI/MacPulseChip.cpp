/*
 * Paints a clickable capsule from a few pieces of text and reports a click through the function it
 * was given. One list of pieces, each with its font, serves both the size hint and the painting,
 * so the measured width and the drawn text agree. Pointer, keyboard and setChip changes each end
 * in a repaint or a click.
 */
#include "CompanionUI/MacPulseChip.h"

#include "CompanionUI/KitFocus.h"
#include "CompanionUI/MacStyle.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vellox::companion {

namespace {

constexpr double gap = 4;
constexpr double sidePadding = 11;
const QString separator = QStringLiteral("\u00B7");

}  // namespace

// The function may be empty; the chip then still looks and acts like a button, but a click calls
// nothing.
MacPulseChip::MacPulseChip(const PulseChip& chip, std::function<void()> open, QWidget* parent)
    : QAbstractButton(parent), chip_(chip) {
    setAttribute(Qt::WA_Hover);
    setFixedHeight(26);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("Open Diagnostics"));
    setAccessibleName(QString::fromStdString(chip.spoken()));
    setAccessibleDescription(QStringLiteral("Opens Diagnostics in Settings"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    watchKeyboardFocus();
    markQuiet(this);  // it only opens Diagnostics
    if (open) QObject::connect(this, &QAbstractButton::clicked, this, [open] { open(); });
}

void MacPulseChip::setChip(const PulseChip& chip) {
    if (chip == chip_) return;
    chip_ = chip;
    const QString spoken = QString::fromStdString(chip.spoken());
    if (accessibleName() != spoken) setAccessibleName(spoken);
    // The chip has a fixed width policy, so a longer or shorter text gets its room only when the
    // layout asks sizeHint again.
    updateGeometry();
    update();
}

// Lists the texts from left to right with a separator between them. With a time there are five
// pieces, such as "Wi-Fi", the dot, "14 ms", the dot and "Good"; without one there are three.
std::vector<MacPulseChip::Piece> MacPulseChip::pieces() const {
    QFont text = macFont(12, 400);
    std::vector<Piece> list = {{QString::fromStdString(chip_.route), text}};
    if (chip_.ms) {
        list.push_back({separator, text});
        list.push_back({QString::fromStdString(*chip_.ms), macMonoFont(11.5, QFont::Medium)});
    }
    list.push_back({separator, text});
    list.push_back({QString::fromStdString(chip_.word), text});
    return list;
}

QSize MacPulseChip::sizeHint() const {
    double width = 2 * sidePadding;
    auto list = pieces();
    for (const auto& piece : list)
        width += QFontMetricsF(piece.font).horizontalAdvance(piece.text);
    // The list has at least three pieces, so the subtraction cannot wrap below zero. Five pieces
    // have four gaps, which adds 16 to the texts and the 22 of side padding.
    width += gap * static_cast<double>(list.size() - 1);
    return QSize(static_cast<int>(std::ceil(width)), 26);
}

// Only the capsule takes clicks, not the corners of its rectangle. The half pixel tests the middle
// of the pixel: at 26 high, the corner pixel is about 17.7 from the centre of the round end, whose
// radius is 13, so it misses.
bool MacPulseChip::hitButton(const QPoint& pos) const {
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    return capsule.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void MacPulseChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(capsule, qcolor(white(0.1)));
    if (hovering_) painter.fillPath(capsule, qcolor(white(0.06)));
    painter.setPen(qcolor(MacPalette::text));
    double x = sidePadding;
    for (const auto& piece : pieces()) {
        QFontMetricsF metrics(piece.font);
        double w = metrics.horizontalAdvance(piece.text);
        painter.setFont(piece.font);
        // The box is one pixel wider than the text to leave room for rounding; the next piece
        // still starts at the exact width plus the gap.
        painter.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         piece.text);
        x += w + gap;
    }
    if (focusRingVisible(this)) paintFocusRing(painter, QRectF(rect()), height() / 2.0);
}

void MacPulseChip::enterEvent(QEnterEvent*) {
    hovering_ = true;
    update();
}

void MacPulseChip::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

// Return presses as Space does.
void MacPulseChip::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
        // A held key clicks once, but its repeats are accepted too, so they do not travel on to
        // the parent.
        if (!event->isAutoRepeat()) click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

}  // namespace vellox::companion
