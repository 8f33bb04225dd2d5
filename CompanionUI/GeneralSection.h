#pragma once

#include "CompanionUI/Presentation/SettingsPageTexts.h"
#include "VelloxCompanionCore/CompanionPreferences.h"

#include <QWidget>

#include <functional>

namespace vellox::companion {

class MacSwitch;
class MacTitleRow;

// What the General page reads of the companion model and asks of it.
struct GeneralModel {
    std::function<MenuGlass()> menuGlass;
    std::function<LoginItemState()> launchAtLogin;
    std::function<void(MenuGlass)> setMenuGlass;
    std::function<void(bool)> setLaunchAtLogin;
    // Reads the login switch afresh from the system into the model; run each time the page shows.
    std::function<void()> refreshLaunchAtLogin;
    // Opens the desktop's list of programs started at login; none where there is no such place.
    std::function<void()> openLoginItems;
    // Whether the program's mark sits in a system tray; without one the panel is a window, and
    // the rows do not speak of a tray.
    bool inTray = true;
};

// The General page: the glass style of every window and whether the app starts at login. It
// keeps nothing: the host calls modelChanged() when the preferences or the login state change.
class GeneralSection : public QWidget {
public:
    explicit GeneralSection(GeneralModel model, QWidget* parent = nullptr);

    void modelChanged();

    MacSwitch* styleSwitch() const { return style_; }
    // A MacToggleRow for on, off and unavailable; a plain title row while waiting for approval.
    MacTitleRow* loginRow() const { return loginRow_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildLoginRow();

    GeneralModel model_;
    MacSwitch* style_ = nullptr;
    QWidget* startCap_ = nullptr;
    MacTitleRow* loginRow_ = nullptr;
    LoginItemState shownLogin_;
};

}  // namespace vellox::companion
