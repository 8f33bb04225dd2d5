/*
 * Draws the delay history as a line graph. setHistory() stores the history and the range and asks
 * for a repaint; paintEvent() then derives the geometry, route marks and buckets afresh from those
 * two and the current size, so a resize needs no extra work. One DelayPlotGeometry turns
 * milliseconds and times into widget coordinates for the grid, marks and line, which keeps them
 * aligned. Layers go down in order: grid, marks, line, and last the hint for an empty graph.
 */
#include "CompanionUI/DelayGraphView.h"

#include "CompanionUI/MacStyle.h"
#include "CompanionUI/Presentation/DelayGraphPlot.h"

#include <QPainter>
#include <QPainterPath>

namespace vellox::companion {

namespace {

QPen routePen(diagnostics::DiagRoute route) {
    const RouteStyle style = DelayGraphPlot::routeStyle(route);
    // Round caps reach half a line width past both ends of a dash, so the gaps look shorter than
    // the pattern says.
    QPen pen(qcolor(style.colour), DelayGraphPlot::lineWidth, Qt::SolidLine, Qt::RoundCap,
             Qt::RoundJoin);
    pen.setMiterLimit(10);
    if (!style.dash.empty()) {
        // Qt counts dashes in line widths.
        QList<qreal> pattern;
        for (double length : style.dash)
            pattern.append(length / DelayGraphPlot::lineWidth);
        pen.setDashPattern(pattern);
    }
    return pen;
}

}  // namespace

DelayGraphView::DelayGraphView(const diagnostics::DelayHistory& history,
                               diagnostics::HistoryRange range, QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(graphHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // range_ has no initial value of its own, so it is set here, before the first paint can read
    // it.
    setHistory(history, range);
}

void DelayGraphView::setHistory(const diagnostics::DelayHistory& history,
                                diagnostics::HistoryRange range) {
    // The view keeps its own copy, so the caller's history may change or go away before the next
    // paint.
    history_ = history;
    range_ = range;
    // The spoken texts are worked out from the arguments here, not while painting, so new data has
    // to come through this method to keep them current.
    setAccessibleName(QString::fromStdString(DelayGraphPlot::accessibilityLabel(range)));
    setAccessibleDescription(
        QString::fromStdString(DelayGraphPlot::accessibilityValue(history, range)));
    update();
}

void DelayGraphView::paintEvent(QPaintEvent*) {
    const DelayPlotGeometry g(width(), height(), range_, history_.latestSecond());
    const auto window = history_.window(range_);
    const auto buckets = DelayGraphPlot::buckets(history_, range_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // Grid and scale.
    QFont scale = macMonoFont(9, QFont::Normal);
    painter.setFont(scale);
    for (int v : DelayGraphPlot::gridValues) {
        const double y = g.y(v);
        // The zero line is about twice as strong as the others: alpha 31 of 255 against 15.
        painter.setPen(QPen(QColor(255, 255, 255, v == 0 ? 31 : 15), 1));
        painter.drawLine(QPointF(DelayPlotGeometry::left, y), QPointF(g.width(), y));
        painter.setPen(qcolor(MacPalette::tertiaryText));
        // The box reaches 8 above and 8 below the grid line, so the number is centred on it. Right
        // alignment lines up the digits at x = 18.
        painter.drawText(QRectF(0, y - 8, 18, 16), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(v));
    }

    // Route marks.
    QPen markPen(QColor(255, 255, 255, 56), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    markPen.setMiterLimit(10);
    // Dash lengths count in pen widths; at width 1 that is 2 pixels drawn and 3 left out.
    markPen.setDashPattern({2, 3});
    painter.setFont(macFont(10.5, 400));
    for (const auto& mark : window.marks) {
        const double x = g.x(mark.t);
        painter.setPen(markPen);
        painter.drawLine(QPointF(x, 2), QPointF(x, g.plotBottom()));
        painter.setPen(qcolor(MacPalette::secondaryText));
        const QString label =
            QString::fromUtf8(mark.label().data(), static_cast<qsizetype>(mark.label().size()));
        // The label starts 4 pixels right of its mark, clear of the dashed line.
        painter.drawText(QRectF(x + 4, 1, 200, 16), Qt::AlignLeft | Qt::AlignTop, label);
    }

    // The line: a piece of one point (only ever the last) is a dot.
    for (const auto& piece : g.line(buckets)) {
        if (piece.isDot()) {
            const PlotPoint p = piece.points.front();
            const double r = DelayGraphPlot::dotDiameter / 2;
            painter.setPen(Qt::NoPen);
            painter.setBrush(qcolor(DelayGraphPlot::routeStyle(piece.route).colour));
            painter.drawEllipse(QPointF(p.x, p.y), r, r);
            continue;
        }
        // Both branches take the first point, so a piece must hold at least one.
        QPainterPath path(QPointF(piece.points.front().x, piece.points.front().y));
        for (std::size_t i = 1; i < piece.points.size(); ++i)
            path.lineTo(piece.points[i].x, piece.points[i].y);
        // A dot drawn earlier leaves its brush set, and drawPath() would then fill the area under
        // the line.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(routePen(piece.route));
        painter.drawPath(path);
    }

    if (!DelayGraphPlot::hasData(buckets)) {
        painter.setFont(macFont(12, 400));
        painter.setPen(qcolor(MacPalette::secondaryText));
        // The centre of the plot area rather than of the widget, whose left side holds the scale.
        const QPointF centre(g.plotWidth() * 0.5 + DelayPlotGeometry::left,
                             g.plotHeight() * 0.5 + DelayPlotGeometry::top);
        painter.drawText(
            QRectF(centre.x() - 200, centre.y() - 10, 400, 20), Qt::AlignCenter,
            QString::fromUtf8(DelayGraphPlot::emptyHint.data(),
                              static_cast<qsizetype>(DelayGraphPlot::emptyHint.size())));
    }
}

}  // namespace vellox::companion
