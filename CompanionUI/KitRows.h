#pragma once

#include <QPointer>
#include <QWidget>

#include <cstddef>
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
// changed, and only a row that comes, goes or changes shape is built. Rows are read, and reached
// by Tab, in the order they are shown. When the row holding the focus goes, the focus moves to a
// control that changes nothing (a text, or one that only opens or shows): in the row now in its
// place or after it, else before it, else beside the column, else to the window; and is brought
// into sight where the column scrolls. Hidden while it
// holds no row, so an empty column takes no spacing in its parent (once it is in one). Main thread
// only.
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
    // Drops the size every widget under `root` last told its layout, so a view that measures
    // itself at once (before the event loop lays it out) sees the texts and rows it now shows.
    static void dropSizeCaches(QWidget* root);

private:
    using QWidget::show;
    using RowList = std::vector<std::pair<std::string, QPointer<QWidget>>>;
    // Where the focus was in a row that goes: the row's place, the stop's place in the row, and
    // whether the keyboard had put it there.
    struct FocusPlace {
        std::size_t row = 0;
        std::size_t stop = 0;
        bool ring = false;
    };
    FocusPlace focusPlace(std::size_t row, QWidget* widget) const;
    void moveFocusOn(const FocusPlace& place, const RowList& before);

    QVBoxLayout* column_;
    RowList shown_;
};

}  // namespace vellox::companion
