// The welcome and how-to windows in their tallest states as they open on a 1024 x 600 screen,
// at scale 1 and at 1.5, whatever screen the other pictures are for: no taller than the work area
// leaves them, the welcome's page scrolled to its top with its bar in the margin, the how-to's
// typed steps leading what is in sight, the buttons below in sight, and the how-to scrolled to its
// last words by End. The room is in logical pixels: drawn at scale 1, the 1.5 picture is as large
// as the window is on that screen before scaling; drawn at a larger scale than a picture's own, it
// is the window at the scale it is drawn at (ShotScreen::small), never larger than the screen. The
// menu panel as a framed window on the same screens, a Wi-Fi question just put to it: scrolled into
// sight between the header and the menu.

#include "CompanionUI/HowToWindow.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/OnboardingView.h"
#include "tools/screenshots/Shots.h"

#include <QApplication>
#include <QShortcut>
#include <QTimer>

#include <string>

namespace vellox::screenshots {

namespace {

struct Screen {
    const char* name;
    double scale;
};
constexpr Screen screens[] = {{"1024x600", 1.0}, {"1024x600-1.5", 1.5}};

ShotScreen smallScreen(double scale) {
    return ShotScreen::small(scale);
}

QWidget* welcomeAsking(double scale) {
    auto* view = new companion::OnboardingView({}, companion::MacWelcome::Page::accessibility);
    view->setAccessibilityGuide(
        [] { return companion::makeAccessibilityGuideView(false, 1.0, {}, {}); });
    view->setState({});
    return followingOnScreen(view, smallScreen(scale));
}

QWidget* howToTyped(double scale, bool ruleNotApplied = false) {
    companion::HowToState state;
    state.manualSteps = true;
    state.ruleNotApplied = ruleNotApplied;
    return followingOnScreen(new companion::AccessibilityHowToWindow(state, {}, 1.6),
                             smallScreen(scale));
}

// Off, on the small screen: End pressed from Allow brings the last step and the footnote into
// sight, Allow with the focus above them.
QWidget* howToAtItsEnd(double scale) {
    auto* window =
        followingOnScreen(new companion::AccessibilityHowToWindow(companion::HowToState{}, {}, 1.6),
                          smallScreen(scale));
    QTimer::singleShot(0, window, [window] {
        QApplication::setActiveWindow(window);
        companion::giveFocus(window->guide()->actionButton(), true);
        // The window settles at its height, and the area scrolls to the focus once laid out.
        for (int turn = 0; turn < 4; ++turn)
            QApplication::processEvents();
        for (auto* key : window->findChildren<QShortcut*>())
            if (key->key() == QKeySequence(Qt::Key_End)) emit key->activated();
        QApplication::processEvents();
    });
    return window;
}

QWidget* panelAsked(double scale) {
    const ShotScreen screen = smallScreen(scale);
    receiver::ReceiverStatus r;
    r.running = true;
    r.usb = receiver::ReceiverStatus::Transport::ready();
    r.wifi = receiver::ReceiverStatus::Transport::ready();
    r.trustedIPads = {receiver::TrustedDevice{"Studio iPad", "C7E2-0B45-5F19-A3D6",
                                              std::string(64, 'b'), true, "USB cable"}};
    const auto state = [&r] {
        return companion::MenuPanelState::make(r, {}, false, false, 3, companion::MenuGlass::solid,
                                               companion::DisplayPanelState::hidden(),
                                               std::nullopt);
    };
    auto* panel = new companion::MenuPanelView(state(), {});
    panel->setHeightLimit(companion::MenuPanelView::heightLimitOn(screen.workArea, screen.frame));
    r.wifiAllow = receiver::WifiAllowQuestion{"Test iPad", "4827-1934", std::string(64, 'a')};
    panel->setState(state());
    return withRoom(panel, screen.room(), screen.scale);
}

void add(ShotList& shots) {
    for (const Screen& screen : screens) {
        const double scale = screen.scale;
        shots.push_back({std::string("welcome-accessibility-off-") + screen.name,
                         [scale] { return welcomeAsking(scale); }});
        shots.push_back({std::string("howto-accessibility-typed-") + screen.name,
                         [scale] { return howToTyped(scale); }});
        shots.push_back({std::string("howto-accessibility-not-applied-") + screen.name,
                         [scale] { return howToTyped(scale, true); }});
        shots.push_back({std::string("howto-accessibility-end-") + screen.name,
                         [scale] { return howToAtItsEnd(scale); }});
        shots.push_back({std::string("panel-wifi-question-") + screen.name,
                         [scale] { return panelAsked(scale); }});
    }
}

const ShotRegistration registration(add);

}  // namespace

}  // namespace vellox::screenshots
