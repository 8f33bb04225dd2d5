/*
 * Draws a row of numbers as one line across a widget of fixed size. The values and the ink are
 * kept as given and turned into points afresh at each paint, so new values need nothing more than
 * a repaint.
 */
#include "CompanionUI/SparklineView.h"

#include "CompanionUI/MacStyle.h"
#include "CompanionUI/Presentation/Sparkline.h"

#include <QPainter>
#include <QPainterPath>

namespace vellox::companion {

SparklineView::SparklineView(std::vector<double> values, Rgba ink, QWidget* parent)
    : QWidget(parent), values_(std::move(values)), ink_(ink) {
    setFixedSize(76, 20);
    setAccessibleName(QStringLiteral("Link activity graph"));
}

void SparklineView::setValues(std::vector<double> values, Rgba ink) {
    // Passing the values and ink already shown costs no repaint, so a caller may send its current
    // state as often as it likes.
    if (values == values_ && ink == ink_) return;
    values_ = std::move(values);
    ink_ = ink;
    update();
}

void SparklineView::paintEvent(QPaintEvent*) {
    auto points = Sparkline::points(values_, 0, 0, width(), height());
    QPainterPath path;
    path.moveTo(points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i].x, points[i].y);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(qcolor(ink_), 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.drawPath(path);
}

}  // namespace vellox::companion
