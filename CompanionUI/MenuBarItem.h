#pragma once

#include <functional>
#include <memory>

class QMenu;
class QString;
class QSystemTrayIcon;

namespace vellox::companion {

class MenuPanelView;

// The app's mark in the system tray (StatusNotifier on current desktops, XEmbed otherwise); a
// click opens the menu panel as a popup beside it, and its context menu opens the panel or
// Settings, or quits. Where no tray exists (a bare X server, the offscreen platform) the panel
// opens as an ordinary window instead, which closes without ending the program. Main thread only.
class MenuBarItem {
public:
    // Takes ownership of the panel.
    explicit MenuBarItem(MenuPanelView* panel);
    ~MenuBarItem();
    MenuBarItem(const MenuBarItem&) = delete;
    MenuBarItem& operator=(const MenuBarItem&) = delete;

    struct MenuActions {
        std::function<void()> open;
        std::function<void()> settings;
        std::function<void()> quit;
    };
    // The tray's context menu: "Open Stylora", "Settings…", "Quit Stylora".
    void setMenuActions(MenuActions actions);
    // The tray's right-click menu; made (and reachable in tests) without a tray too.
    QMenu* menu() const { return menu_.get(); }

    bool hasTray() const { return tray_ != nullptr; }
    MenuPanelView* panel() const { return panel_.get(); }
    // Shows the panel beside the tray mark (or as a window); hides it when already shown from the
    // tray.
    void togglePanel();
    void openPanel();
    // What the mark says when the pointer rests on it: the link's state in a few words.
    void setLabel(const QString& text);

private:
    std::unique_ptr<MenuPanelView> panel_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    MenuActions actions_;
};

}  // namespace vellox::companion
