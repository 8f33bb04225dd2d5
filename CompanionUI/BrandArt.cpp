/*
 * Draws the brand shapes as vectors, so one set of coordinates serves different sizes. The mark
 * and the wordmark each reduce the target to a centred box of the artwork's proportions, then
 * shift and scale the painter to draw in their own units. The logo is the mark in the palette's
 * text colour. Save and restore keep these changes from the caller's painter.
 */
#include "CompanionUI/BrandArt.h"

#include "CompanionUI/MacStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vellox::companion::BrandArt {

namespace {

constexpr double markWidth = 646;
constexpr double markHeight = 593;

// The tighter side decides: for 100 by 50 at aspect 2 the width is min(100, 100), at aspect 1 it
// is min(100, 50), giving a centred 50 by 50.
QRectF fitted(const QRectF& rect, double aspect) {
    double width = std::min(rect.width(), rect.height() * aspect);
    double height = width / aspect;
    return QRectF(rect.center().x() - width / 2, rect.center().y() - height / 2, width, height);
}

}  // namespace

void paintMark(QPainter& painter, const QRectF& rect, const QColor& ink) {
    QRectF box = fitted(rect, markWidth / markHeight);
    double unit = box.height() / markHeight;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(unit, unit);

    // A globe: the outline, one meridian and the equator, with a pen nib resting on its right.
    QPen pen(ink, 52);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Inset by half the 52 pen, so the stroke's outer edge runs from 0 to 593, the full mark
    // height.
    QRectF globe(26, 26, 541, 541);
    painter.drawEllipse(globe);
    QPen thin(ink, 40);
    thin.setCapStyle(Qt::RoundCap);
    painter.setPen(thin);
    painter.drawEllipse(QRectF(globe.center().x() - 118, globe.top(), 236, globe.height()));
    painter.drawLine(QPointF(globe.left() + 10, globe.center().y()),
                     QPointF(globe.right() - 10, globe.center().y()));

    QPainterPath nib;
    nib.moveTo(646, 380);
    nib.lineTo(512, 593);
    nib.lineTo(470, 520);
    nib.closeSubpath();
    // Without a pen the nib's tips stay exactly at 646 and 593, the mark's extents.
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPath(nib);
    painter.restore();
}

void paintLogo(QPainter& painter, const QRectF& rect) {
    paintMark(painter, rect, qcolor(MacPalette::text));
}

void paintWordmark(QPainter& painter, const QRectF& rect, const QColor& ink) {
    QRectF box = fitted(rect, 1182.0 / 145.0);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = macFont(100, 500);
    QFontMetricsF metrics(font);
    QRectF ink_rect = metrics.tightBoundingRect(QStringLiteral("Stylora"));
    // Height-led and set from the left edge, like the artwork it stands for.
    double scale = std::min(box.width() / ink_rect.width(), box.height() / ink_rect.height());
    painter.translate(box.left(), box.center().y());
    painter.scale(scale, scale);
    // Applied to the glyphs first: puts the ink's left edge and vertical middle at the origin,
    // whatever the font's bearings and baseline.
    painter.translate(-ink_rect.left(), -ink_rect.center().y());
    QPainterPath path;
    path.addText(0, 0, font, QStringLiteral("Stylora"));
    painter.fillPath(path, ink);
    painter.restore();
}

}  // namespace vellox::companion::BrandArt
