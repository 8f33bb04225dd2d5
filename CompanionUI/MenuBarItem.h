#pragma once

#include <memory>

class QString;
class QSystemTrayIcon;

namespace vellox::companion {

class MenuPanelView;

// The app's mark in the system tray (StatusNotifier on current desktops, XEmbed otherwise); a
// click opens the menu panel as a popup beside it. Where no tray exists (a bare X server, the
// offscreen platform) the panel opens as an ordinary window instead. Main thread only.
class MenuBarItem {
public:
    // Takes ownership of the panel.
    explicit MenuBarItem(MenuPanelView* panel);
    ~MenuBarItem();
    MenuBarItem(const MenuBarItem&) = delete;
    MenuBarItem& operator=(const MenuBarItem&) = delete;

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
    std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace vellox::companion
