/*
 * Scrolls each visible, enabled button of a window into view where a scroll area holds it, then
 * compares rectangles in window coordinates and lists the buttons not wholly inside.
 */
#include "CompanionUI/tests/WindowReach.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>

namespace vellox::companion {

namespace {

QScrollArea* scrolledIn(QWidget* widget, QWidget* window) {
    // The innermost area wins, and `window` itself is never tested.
    for (QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(up)) return area;
    return nullptr;
}

// `window` must be an ancestor of `widget`, as mapTo requires.
QRect inWindow(QWidget* widget, QWidget* window) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

}  // namespace

QStringList unreachableButtons(QWidget* window) {
    QStringList out;
    const QRect whole = window->rect();
    for (auto* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(window) || !button->isEnabled()) continue;
        bool reached = false;
        if (QScrollArea* area = scrolledIn(button, window)) {
            area->ensureWidgetVisible(button, 0, 0);
            // Lets pending layout and scroll events run before positions are read.
            QApplication::processEvents();
            const QRect view = inWindow(area->viewport(), window);
            const QRect at = inWindow(button, window);
            // A button larger than the viewport fails even when scrolled to.
            reached = whole.contains(view) && view.contains(at);
        } else {
            reached = whole.contains(inWindow(button, window));
        }
        if (!reached) out << (button->text().isEmpty() ? button->accessibleName() : button->text());
    }
    return out;
}

}  // namespace vellox::companion
