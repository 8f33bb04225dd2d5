// The menu panel's scrolling of its rows around the focus: the question that comes is brought
// into sight, its title leading; the focus lands by itself on the question's first control or on a
// control in sight that changes nothing; and wherever the rows scroll, the control the keyboard is
// on stays in sight.

#include "CompanionUI/MenuPanelView.h"

#include "CompanionUI/AllowedKeysView.h"
#include "CompanionUI/CableOfferRow.h"
#include "CompanionUI/KitFocus.h"
#include "CompanionUI/KitRows.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/WifiAllowRow.h"

#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace vellox::companion {

std::vector<QWidget*> MenuPanelView::questions() const {
    std::vector<QWidget*> out;
    // The rows' order among their column's children is the order they are drawn in.
    for (QObject* child : rows_->children()) {
        auto* row = qobject_cast<QWidget*>(child);
        if (!row || row->isHidden()) continue;
        if (dynamic_cast<WifiAllowRow*>(row) || dynamic_cast<CableOfferRow*>(row) ||
            dynamic_cast<KeyRequestRow*>(row))
            out.push_back(row);
    }
    return out;
}

void MenuPanelView::focusDefaultControl() {
    // The first control of the question shown, ringed; without one, the first control in sight
    // that changes nothing (a Space must not pause input or forget iPads unasked), else Settings….
    const auto open = questions();
    QWidget* first = open.empty() ? firstQuietInSight() : firstStop(open.front());
    placedFocus_ = open.empty() ? first : nullptr;
    if (first)
        giveFocus(first, true);
    else
        setFocus(Qt::ActiveWindowFocusReason);
}

bool MenuPanelView::inSight(QWidget* widget) {
    if (!widget || !body_->isAncestorOf(widget)) return true;  // the header and menu do not scroll
    for (QWidget* w = widget; w && w != body_; w = w->parentWidget())
        if (w->layout()) w->layout()->activate();
    body_->layout()->activate();
    const int top = widget->mapTo(body_, QPoint(0, 0)).y();
    const int value = scroll_->verticalScrollBar()->value();
    return top >= value && top + widget->height() <= value + scroll_->viewport()->height();
}

QWidget* MenuPanelView::firstQuietInSight() {
    for (QWidget* stop : stopsInLayoutOrder(body_))
        if (stop->isEnabled() && stop->isVisibleTo(this) && quietStop(stop) && inSight(stop))
            return stop;
    return settingsItem_;
}

void MenuPanelView::backToTop(bool ring) {
    scroll_->verticalScrollBar()->setValue(0);
    QWidget* focused = window()->focusWidget();
    const bool inPanel = focused && (focused == this || isAncestorOf(focused));
    if (inPanel && focused != this && inSight(focused)) return;
    if (inPanel || !focused) {
        placedFocus_ = firstQuietInSight();
        giveFocus(placedFocus_, ring);
    }
}

void MenuPanelView::keepFocusInSight() {
    QWidget* focused = window()->focusWidget();
    if (!focused || !body_->isAncestorOf(focused) || !focused->isVisibleTo(this) ||
        inSight(focused))
        return;
    scroll_->ensureWidgetVisible(focused, 0, 12);
}

void MenuPanelView::revealSoon(QWidget* question) {
    revealed_ = question;
    // Next turn of the main loop, once the rows have their places; the timer dies with the panel
    // and the question with its row.
    QTimer::singleShot(0, this, [this, row = QPointer<QWidget>(question)] {
        if (row && !row->isHidden()) reveal(row);
    });
}

void MenuPanelView::reveal(QWidget* question) {
    for (QWidget* w = question; w && w != body_; w = w->parentWidget())
        if (w->layout()) w->layout()->activate();
    body_->layout()->activate();
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int view = scroll_->viewport()->height();
    const int top = question->mapTo(body_, QPoint(0, 0)).y();
    const int bottom = top + question->height();
    int value = bar->value();
    if (bottom - top > view || top < value) {
        // Taller than the rows' room, it is read from its title: the title leads, and the rest
        // scrolls.
        value = top;
    } else if (bottom > value + view) {
        value = bottom - view;
    }
    // The control the keyboard is on in it stays in sight all the same, its ring too.
    if (QWidget* focus = window()->focusWidget(); focus && question->isAncestorOf(focus)) {
        constexpr int ringRoom = 12;
        const int focusTop = focus->mapTo(body_, QPoint(0, 0)).y() - ringRoom;
        const int focusBottom = focusTop + focus->height() + 2 * ringRoom;
        if (focusBottom > value + view) value = focusBottom - view;
        if (focusTop < value) value = focusTop;
    }
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}

}  // namespace vellox::companion
