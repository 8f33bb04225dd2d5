#include "app/AppKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace vellox::app {

AppKeys::AppKeys(std::function<void()> quit, std::function<QWidget*()> panel)
    : quit_(std::move(quit)), panel_(std::move(panel)) {}

bool AppKeys::eventFilter(QObject* watched, QEvent* event) {
    // Shortcut overrides come first: the quit must win over a field's own use of Ctrl+Q.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Acted on where it first arrives (the focus widget); taken, it goes no further.
    if (!watched->isWidgetType()) return QObject::eventFilter(watched, event);
    QWidget* window = static_cast<QWidget*>(watched)->window();
    const Qt::KeyboardModifiers modifiers =
        key->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (key->key() == Qt::Key_Q && modifiers == Qt::ControlModifier) {
        // Accepting the override makes it a key press, which quits once; no shortcut of a
        // window runs as well.
        if (event->type() == QEvent::KeyPress && quit_) quit_();
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress && key->key() == Qt::Key_Escape &&
        modifiers == Qt::NoModifier) {
        QWidget* panel = panel_ ? panel_() : nullptr;
        if (panel && window == panel) {
            // A question the panel asks stays open for when it opens again.
            panel->close();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vellox::app
