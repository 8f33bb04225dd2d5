#pragma once

#include <QWidget>

class QBoxLayout;

namespace vellox::companion {

// The rounded block every row, guide step and panel block sits on. Its content goes into
// contentLayout(); everything inside sees macOnTile.
class MacTile : public QWidget {
public:
    MacTile(bool lifted, bool tall, bool stacked, bool stackedRow, QWidget* parent = nullptr);

    QBoxLayout* contentLayout() const { return layout_; }
    // Replaces the content layout's direction (rows lay out horizontally).
    void setHorizontal(bool horizontal);
    // The padding and corners of a tall (two-line), stacked or stacked-row tile.
    void setShape(bool tall, bool stacked, bool stackedRow);

    bool lifted() const { return lifted_; }
    void setLifted(bool lifted);
    double cornerRadius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool lifted_;
    double radius_;
    QBoxLayout* layout_;
};

}  // namespace vellox::companion
