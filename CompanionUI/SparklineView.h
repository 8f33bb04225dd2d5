#pragma once

#include "CompanionUI/Presentation/MacPalette.h"

#include <QWidget>

#include <vector>

namespace vellox::companion {

// The pen-activity line, 76 × 20, stroked 1.3 wide with round caps and joins.
class SparklineView : public QWidget {
public:
    SparklineView(std::vector<double> values, Rgba ink, QWidget* parent = nullptr);

    void setValues(std::vector<double> values, Rgba ink);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<double> values_;
    Rgba ink_;
};

}  // namespace vellox::companion
