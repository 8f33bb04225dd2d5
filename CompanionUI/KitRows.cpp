#include "CompanionUI/KitRows.h"

#include "CompanionUI/KitFocus.h"
#include "CompanionUI/MacStyle.h"

#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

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
    // The rows that go, out of the column at once; hidden and deleted once the focus one of them
    // held has moved on.
    std::vector<QWidget*> gone;
    std::optional<FocusPlace> focus;
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        QWidget* widget = shown_[i].second;
        if (!widget) continue;
        if (!focus && holdsFocus(widget)) focus = focusPlace(i, widget);
        column_->removeWidget(widget);
        gone.push_back(widget);
        changed = true;
    }
    const auto before = std::move(shown_);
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
        // Read in the order shown, wherever a row was made.
        for (std::size_t i = shown_.size(); i-- > 1;)
            shown_[i - 1].second->stackUnder(shown_[i].second);
        column_->invalidate();
        updateGeometry();
        // Tab walks the focus chain in the order widgets were made: a row built now would be
        // reached after everything made before it, wherever it is drawn.
        if (parentWidget()) followLayoutOrder(window());
    }
    // A column not yet placed in its parent is shown with it; shown alone it would be a window.
    if (parentWidget()) setVisible(!shown_.empty());
    if (focus) moveFocusOn(*focus, before);
    for (QWidget* widget : gone) {
        // Deleted later: the click that got here may come from it.
        widget->hide();
        widget->deleteLater();
    }
    return made;
}

namespace {

// The stops of a row that can take the focus now, in the order it draws them.
std::vector<QWidget*> liveStops(QWidget* row) {
    std::vector<QWidget*> stops;
    for (QWidget* stop : stopsInLayoutOrder(row))
        if (stop->isEnabled() && stop->isVisibleTo(stop->window())) stops.push_back(stop);
    return stops;
}

}  // namespace

KitRows::FocusPlace KitRows::focusPlace(std::size_t row, QWidget* widget) const {
    FocusPlace place;
    place.row = row;
    const QWidget* focused = widget->window()->focusWidget();
    place.ring = keyboardFocused(focused);
    const std::vector<QWidget*> stops = liveStops(widget);
    for (std::size_t i = 0; i < stops.size(); ++i)
        if (stops[i] == focused || stops[i]->isAncestorOf(focused)) place.stop = i;
    return place;
}

void KitRows::moveFocusOn(const FocusPlace& place, const RowList& before) {
    // Where the row stood: after the rows that stood before it and are still shown.
    std::size_t at = 0;
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        for (std::size_t j = 0; j < place.row && j < before.size(); ++j)
            if (before[j].first == shown_[i].first) at = i + 1;
    }
    // Only a stop that changes nothing takes the focus by itself: a Space meant for the control
    // that went must not forget every iPad. The same stop of the row now in its place when it is
    // such a one (a fingerprint after a fingerprint), else the first such of that row or the
    // rows after it; else the nearest of the rows before; else whatever quiet stop is beside the
    // column; else the window itself, rather than the next stop in Qt's chain, whatever it does.
    auto stopIn = [&place](QWidget* row, bool last) -> QWidget* {
        std::vector<QWidget*> stops = liveStops(row);
        if (place.stop < stops.size() && quietStop(stops[place.stop])) return stops[place.stop];
        if (last) std::ranges::reverse(stops);
        const auto quiet = std::ranges::find_if(stops, [](QWidget* s) { return quietStop(s); });
        return quiet == stops.end() ? nullptr : *quiet;
    };
    QWidget* target = nullptr;
    for (std::size_t i = at; i < shown_.size() && !target; ++i)
        target = stopIn(shown_[i].second, false);
    for (std::size_t i = std::min(at, shown_.size()); i-- > 0 && !target;)
        target = stopIn(shown_[i].second, true);
    if (!target) target = quietStopBeside(window(), this);
    if (!target) {
        // It keeps the keys, and whether they were in use, for the control that comes next.
        giveFocus(window(), place.ring);
        return;
    }
    giveFocus(target, place.ring);
    // Where it lands is known once the rows that came and went are laid out: brought into sight
    // then, in a column that scrolls.
    QTimer::singleShot(0, target, [target] {
        if (target->isVisible() && holdsFocus(target)) bringIntoSight(target);
    });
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
