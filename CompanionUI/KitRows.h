#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace vellox::companion {

// A column of rows that come and go with a view's state. Each row has a key naming it and its
// shape: a row whose key is shown already keeps its widget (its place in the accessibility tree,
// the keyboard focus, a press under way) and is handed the new state; a new key builds a row; a
// key no longer given takes its row away. So a status change tells a screen reader only what
// changed, and only a row that comes, goes or changes shape is built. The rows stand among its
// children, in the Tab order and so in the accessibility tree in the order they are drawn in,
// whenever each was built. Hidden while it holds no row, so an empty column takes no spacing in
// its parent (once it is in one). Main thread only.
class KitRows : public QWidget {
public:
    struct Row {
        std::string key;
        std::function<QWidget*()> make;
        // Given a kept row's widget; may be empty for a row whose key says all it shows.
        std::function<void(QWidget*)> update = {};
    };

    explicit KitRows(int spacing, QWidget* parent = nullptr);

    // Shows `rows` in this order; returns the rows built for it.
    std::vector<QWidget*> show(std::vector<Row> rows);
    // Puts the keyboard's Tab order of the top-level `window` in the order its widgets stand in
    // the tree (each parent's children in their order, depth first), which is the order they are
    // drawn in, top to bottom: a row built later than those around it is reached where it shows.
    static void followTreeOrder(QWidget* window);
    // Drops the size every widget under `root` last told its layout, so a view that measures
    // itself at once (before the event loop lays it out) sees the texts and rows it now shows.
    static void dropSizeCaches(QWidget* root);

private:
    using QWidget::show;

    QVBoxLayout* column_;
    std::vector<std::pair<std::string, QPointer<QWidget>>> shown_;
};

}  // namespace vellox::companion
