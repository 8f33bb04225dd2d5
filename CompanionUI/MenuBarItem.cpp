/*
 * Ties the tray mark, its context menu and the menu panel together, and owns all three. Whether a
 * tray exists is decided once, in the constructor: with one, the panel is a frameless popup placed
 * beside the mark, without one an ordinary window that is left where it is. The menu's entries
 * look up their actions when chosen, so these may be set or replaced after construction.
 */
#include "CompanionUI/MenuBarItem.h"

#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/WindowFit.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

namespace vellox::companion {

namespace {

QIcon trayIcon() {
    QIcon icon;
    icon.addPixmap(menuBarMarkImage(18));
    icon.addPixmap(menuBarMarkImage(18, 2.0));
    icon.setIsMask(true);
    return icon;
}

}  // namespace

MenuBarItem::MenuBarItem(MenuPanelView* panel) : panel_(panel) {
    // Made with or without a tray, so its actions are the same wherever they are reached from.
    menu_ = std::make_unique<QMenu>();
    // Holds a pointer to the member, not the function itself: the action is read from actions_ at
    // the click, and an unset one does nothing.
    auto run = [this](std::function<void()> MenuActions::*action) {
        return [this, action] {
            if (actions_.*action) (actions_.*action)();
        };
    };
    menu_->addAction(QStringLiteral("Open Stylora"), run(&MenuActions::open));
    menu_->addAction(QStringLiteral("Settings\u2026"), run(&MenuActions::settings));
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Quit Stylora"), run(&MenuActions::quit));
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = std::make_unique<QSystemTrayIcon>(trayIcon());
        tray_->setToolTip(QStringLiteral("Stylora"));
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, panel_.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // The context menu shows itself on a right click.
                             if (reason == QSystemTrayIcon::Trigger) togglePanel();
                         });
        // QSystemTrayIcon does not take ownership of the menu; menu_ keeps it.
        tray_->setContextMenu(menu_.get());
        panel_->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        tray_->show();
    } else {
        panel_->setWindowFlags(Qt::Window);
    }
}

MenuBarItem::~MenuBarItem() {
    // The tray lets go of its menu before the menu goes.
    tray_.reset();
}

void MenuBarItem::setMenuActions(MenuActions actions) {
    actions_ = std::move(actions);
}

void MenuBarItem::setLabel(const QString& text) {
    if (tray_ && tray_->toolTip() != text) tray_->setToolTip(text);
}

void MenuBarItem::togglePanel() {
    // Without a tray a panel already shown is not hidden but presented again.
    if (tray_ && panel_->isVisible()) {
        panel_->hide();
        return;
    }
    openPanel();
}

void MenuBarItem::openPanel() {
    // The size has to be settled first, as the position below is reckoned from it.
    panel_->adjustSize();
    if (tray_) {
        QRect anchor = tray_->geometry();
        // Some platforms do not report where the mark is; the pointer, which has just clicked it,
        // stands in.
        QPoint at = anchor.isValid() ? anchor.bottomLeft() : QCursor::pos();
        QScreen* screen = QGuiApplication::screenAt(at);
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) {
            QRect area = screen->availableGeometry();
            QSize size = panel_->size();
            // Below a mark at the top of the screen, above one at the bottom.
            if (at.y() > area.center().y())
                at.ry() = (anchor.isValid() ? anchor.top() : at.y()) - size.height();
            // On an area from 0 to 1919, a panel 320 wide asked for at 1900 moves back to 1599.
            // The inner max keeps the upper bound from falling below the lower, which std::clamp
            // does not allow; a panel wider than the area then starts at its left edge.
            at.setX(std::clamp(at.x(), area.left(),
                               std::max(area.left(), area.right() - size.width())));
            at.setY(std::clamp(at.y(), area.top(),
                               std::max(area.top(), area.bottom() - size.height())));
        }
        panel_->move(at);
    }
    presentWindow(panel_.get());
}

}  // namespace vellox::companion
