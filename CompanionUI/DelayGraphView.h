#pragma once

#include "VelloxDiagnostics/DelayHistory.h"

#include <QWidget>

namespace vellox::companion {

// The delay line of the last minute or ten minutes on a fixed 0-50 ms scale: grid, dashed route
// marks with their labels, the line in each route's style, and a hint while there is nothing to
// draw. Stateless: it draws whatever history and span it was last given.
class DelayGraphView : public QWidget {
public:
    static constexpr int graphHeight = 112;

    DelayGraphView(const diagnostics::DelayHistory& history, diagnostics::HistoryRange range,
                   QWidget* parent = nullptr);

    void setHistory(const diagnostics::DelayHistory& history, diagnostics::HistoryRange range);
    const diagnostics::DelayHistory& history() const { return history_; }
    diagnostics::HistoryRange range() const { return range_; }

    QSize sizeHint() const override { return {420, graphHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    diagnostics::DelayHistory history_;
    diagnostics::HistoryRange range_;
};

}  // namespace vellox::companion
