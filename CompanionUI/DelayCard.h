#pragma once

#include "CompanionUI/MacTile.h"
#include "VelloxDiagnostics/DelayHistory.h"

#include <array>

namespace vellox::companion {

class DelayGraphView;
class KitLabel;

// The first block of the diagnostics page: the span's readouts (now, typical, worst, lost), the
// legend of the three routes and the delay graph.
class DelayCard : public MacTile {
public:
    DelayCard(const diagnostics::DelayHistory& history, diagnostics::HistoryRange range,
              QWidget* parent = nullptr);

    void setHistory(const diagnostics::DelayHistory& history, diagnostics::HistoryRange range);
    DelayGraphView* graph() const { return graph_; }
    // The four readout values, in order.
    QStringList readoutTexts() const;

private:
    std::array<KitLabel*, 4> values_{};
    std::array<QWidget*, 4> cells_{};
    DelayGraphView* graph_;
};

}  // namespace vellox::companion
