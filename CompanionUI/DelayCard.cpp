/*
 * Lays out the delay block as a column of readouts, legend and graph. The constructor builds the
 * value labels empty and then calls setHistory(), the same call that brings later data, so values,
 * spoken texts and graph are filled in one place. The readouts, values_ and cells_ share one
 * index, which ties each figure to its label and its cell. The legend is built once from the route
 * styles and does not depend on the history.
 */
#include "CompanionUI/DelayCard.h"

#include "CompanionUI/DelayGraphView.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/Presentation/DelayGraphPlot.h"
#include "CompanionUI/Presentation/DiagnosticsPagePresentation.h"

#include <QBoxLayout>
#include <QPainter>

namespace vellox::companion {

namespace {

// A 14 by 2 line in the route's colour and dash pattern.
class LegendSwatch : public QWidget {
public:
    explicit LegendSwatch(diagnostics::DiagRoute route) : route_(route) { setFixedSize(14, 2); }

protected:
    void paintEvent(QPaintEvent*) override {
        const RouteStyle style = DelayGraphPlot::routeStyle(route_);
        QPainter painter(this);
        // Flat caps end the line exactly at 0 and 14 and keep the dashes from growing into the
        // gaps.
        QPen pen(qcolor(style.colour), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        if (!style.dash.empty()) {
            QList<qreal> pattern;
            // Qt counts dash lengths in pen widths, and this pen is 2 wide, so a dash of 4 pixels
            // is given as 2.
            for (double length : style.dash)
                pattern.append(length / 2);
            pen.setDashPattern(pattern);
        }
        painter.setPen(pen);
        // At y = 1 the 2 pixel pen covers exactly the widget's height, from 0 to 2.
        painter.drawLine(QPointF(0, 1), QPointF(14, 1));
    }

private:
    diagnostics::DiagRoute route_;
};

QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

DelayCard::DelayCard(const diagnostics::DelayHistory& history, diagnostics::HistoryRange range,
                     QWidget* parent)
    : MacTile(false, false, true, false, parent) {
    auto* column = contentLayout();
    column->setSpacing(10);

    auto* readouts = new QWidget;
    auto* row = new QHBoxLayout(readouts);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const auto cells = DiagnosticsPage::readouts(history, range);
    // The arrays hold four entries, so the presentation must return no more than four readouts.
    // Only the titles are used here; the values come with setHistory().
    for (std::size_t i = 0; i < cells.size(); ++i) {
        auto* cell = new QWidget;
        auto* stack = new QVBoxLayout(cell);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(2);
        stack->addWidget(new KitLabel(QString::fromStdString(cells[i].title), 12, 400,
                                      MacPalette::secondaryText, KitLabel::Lines::one));
        values_[i] = new KitLabel({}, 16, 500, MacPalette::text, KitLabel::Lines::one);
        stack->addWidget(values_[i]);
        cells_[i] = cell;
        // Equal stretch shares the width evenly between the cells, whatever the length of their
        // values.
        row->addWidget(cell, 1, Qt::AlignBottom);
    }
    column->addWidget(readouts);

    auto* legend = new QWidget;
    legend->setAccessibleName({});
    auto* items = new QHBoxLayout(legend);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(16);
    for (auto route : DelayGraphPlot::legendRoutes) {
        auto* item = new QHBoxLayout;
        item->setSpacing(6);
        item->addWidget(new LegendSwatch(route), 0, Qt::AlignVCenter);
        item->addWidget(new KitLabel(qstring(DelayGraphPlot::routeStyle(route).legend), 12, 400,
                                     MacPalette::secondaryText, KitLabel::Lines::one));
        items->addLayout(item);
    }
    // The stretch takes the spare width and keeps the legend entries together at the start of the
    // row.
    items->addStretch(1);
    column->addWidget(legend);

    graph_ = new DelayGraphView(history, range);
    column->addWidget(graph_);
    // Must come after the labels, the cells and the graph exist, because it writes to all of them.
    // It also comes before the height is measured, so that the size hint includes the filled-in
    // values.
    setHistory(history, range);
    // The graph keeps its height; a short page scrolls rather than squeezing the card.
    setMinimumHeight(sizeHint().height());
}

void DelayCard::setHistory(const diagnostics::DelayHistory& history,
                           diagnostics::HistoryRange range) {
    const auto cells = DiagnosticsPage::readouts(history, range);
    // The titles on screen are not updated here, so the readouts must keep the order they had when
    // the card was built.
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const QString value = QString::fromStdString(cells[i].value);
        values_[i]->setText(value);
        // A screen reader gets the title as the cell's name and the figure as its description.
        cells_[i]->setAccessibleName(QString::fromStdString(cells[i].title));
        cells_[i]->setAccessibleDescription(value);
    }
    graph_->setHistory(history, range);
}

QStringList DelayCard::readoutTexts() const {
    QStringList texts;
    for (auto* value : values_)
        texts << value->text();
    return texts;
}

}  // namespace vellox::companion
