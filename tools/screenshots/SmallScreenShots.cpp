// The welcome and how-to windows in their tallest states as they open on a 1024 x 600 screen,
// at scale 1 and at 1.5 (a 32-pixel top bar, a 37-pixel title bar): no taller than the work area
// leaves them, the welcome's page scrolled to its top with its bar in the margin, the how-to's
// typed steps leading what is in sight, the buttons below in sight. At 1.5 the picture is in
// logical pixels, as large as the window is on that screen before scaling. The menu panel as a
// framed window on the same screens, a Wi-Fi question just put to it: scrolled into sight between
// the header and the menu.

#include "CompanionUI/HowToWindow.h"
#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/OnboardingView.h"
#include "CompanionUI/WindowFit.h"
#include "tools/screenshots/Shots.h"

#include <string>

namespace vellox::screenshots {

namespace {

using companion::WindowPlacement;

struct Screen {
    const char* name;
    double scale;
};
constexpr Screen screens[] = {{"1024x600", 1.0}, {"1024x600-1.5", 1.5}};

// Sizes `window` as the program's placing does on that screen, and again whenever its content
// asks for another height.
template <class Window> QWidget* onScreen(Window* window, double scale) {
    auto logical = [scale](int px) { return static_cast<int>(px / scale); };
    const QRect work(0, logical(32), logical(1024), logical(600) - logical(32));
    const QMargins frame(1, logical(37), 1, 1);
    auto fit = [window, work, frame] {
        const WindowPlacement place =
            WindowPlacement::centred(work, frame, window->sizeHint(), window->minimumSizeHint());
        window->setMinimumSize(place.minimum);
        window->resize(place.geometry.size());
    };
    window->setWantedSizeChanged(fit);
    fit();
    return window;
}

QWidget* welcomeAsking(double scale) {
    auto* view = new companion::OnboardingView({}, companion::MacWelcome::Page::accessibility);
    view->setAccessibilityGuide(
        [] { return companion::makeAccessibilityGuideView(false, 1.0, {}, {}); });
    view->setState({});
    return onScreen(view, scale);
}

QWidget* howToTyped(double scale, bool ruleNotApplied = false) {
    companion::HowToState state;
    state.manualSteps = true;
    state.ruleNotApplied = ruleNotApplied;
    return onScreen(new companion::AccessibilityHowToWindow(state, {}, 1.6), scale);
}

QWidget* panelAsked(double scale) {
    auto logical = [scale](int px) { return static_cast<int>(px / scale); };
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
    panel->setHeightLimit(logical(600) - logical(32) - logical(37) - 1);
    r.wifiAllow = receiver::WifiAllowQuestion{"Test iPad", "4827-1934", std::string(64, 'a')};
    panel->setState(state());
    return panel;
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
        shots.push_back({std::string("panel-wifi-question-") + screen.name,
                         [scale] { return panelAsked(scale); }});
    }
}

const ShotRegistration registration(add);

}  // namespace

}  // namespace vellox::screenshots
