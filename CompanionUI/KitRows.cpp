#include "CompanionUI/KitRows.h"

#include <QVBoxLayout>

#include <algorithm>

namespace vellox::companion {

KitRows::KitRows(int spacing, QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(spacing);
    setVisible(false);
}

std::vector<QWidget*> KitRows::show(std::vector<Row> rows) {
    std::vector<QWidget*> made;
    std::vector<std::pair<std::string, QPointer<QWidget>>> next;
    next.reserve(rows.size());
    for (Row& row : rows) {
        auto kept = std::ranges::find_if(
            shown_, [&row](const auto& entry) { return entry.first == row.key && entry.second; });
        QWidget* widget = nullptr;
        if (kept != shown_.end()) {
            widget = kept->second;
            kept->second = nullptr;  // taken: a repeated key builds its own row
            if (row.update) row.update(widget);
        } else {
            widget = row.make ? row.make() : nullptr;
            if (!widget) continue;
            made.push_back(widget);
        }
        next.emplace_back(std::move(row.key), widget);
    }
    // Rows only updated in place lay themselves out again where their content changed; the column
    // is measured again only when rows came, went or moved (a pen drawing updates the device row
    // many times a second).
    bool changed = !made.empty();
    for (auto& [key, widget] : shown_) {
        if (!widget) continue;
        // Out of the column at once, deleted later: the click that got here may come from it.
        column_->removeWidget(widget);
        widget->hide();
        widget->deleteLater();
        changed = true;
    }
    shown_ = std::move(next);
    for (int i = 0; i < static_cast<int>(shown_.size()); ++i) {
        QWidget* widget = shown_[static_cast<std::size_t>(i)].second;
        QLayoutItem* at = column_->itemAt(i);
        if (at && at->widget() == widget) continue;
        // Moved within the same parent: the widget and its accessible objects stay.
        column_->removeWidget(widget);
        column_->insertWidget(i, widget);
        widget->show();
        changed = true;
    }
    if (changed) {
        column_->invalidate();
        updateGeometry();
        // A row built now would otherwise follow every widget made before it, wherever it is
        // drawn: screen readers list a parent's children, and Tab walks the focus chain, in the
        // order they were made.
        for (const auto& [key, widget] : shown_)
            widget->raise();
        if (parentWidget()) followTreeOrder(window());
    }
    // A column not yet placed in its parent is shown with it; shown alone it would be a window.
    if (parentWidget()) setVisible(!shown_.empty());
    return made;
}

namespace {

void tabStopsUnder(QWidget* parent, std::vector<QWidget*>& stops) {
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow()) continue;
        if (widget->focusPolicy() & Qt::TabFocus) stops.push_back(widget);
        tabStopsUnder(widget, stops);
    }
}

}  // namespace

void KitRows::followTreeOrder(QWidget* window) {
    if (!window) return;
    window = window->window();
    std::vector<QWidget*> stops;
    tabStopsUnder(window, stops);
    for (std::size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

namespace {

// A box inside a box keeps its own measure: a row shown in it since does not reach it otherwise.
void invalidateTree(QLayout* layout) {
    layout->invalidate();
    for (int i = 0; i < layout->count(); ++i)
        if (QLayout* inner = layout->itemAt(i)->layout()) invalidateTree(inner);
}

}  // namespace

void KitRows::dropSizeCaches(QWidget* root) {
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (widget->isHidden()) continue;
        if (widget->layout()) invalidateTree(widget->layout());
        widget->updateGeometry();
    }
    if (root->layout()) invalidateTree(root->layout());
}

}  // namespace vellox::companion
