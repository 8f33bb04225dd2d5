// The two how-to windows off and allowed, the drawn settings window at each step of its loop in
// both appearances, and the welcome window with the Accessibility guide on its second page.

#include "CompanionUI/HowToWindow.h"
#include "CompanionUI/OnboardingView.h"
#include "CompanionUI/SystemSettingsPicture.h"
#include "tools/screenshots/Shots.h"

#include <QHBoxLayout>

#include <string>

namespace vellox::screenshots {

namespace {

using companion::AccessibilityHowTo;
using companion::AccessibilityHowToWindow;
using companion::HowToState;
using companion::MenuGlass;
using companion::ScreenRecordingHowToWindow;
namespace SettingsPicture = companion::SettingsPicture;

// One moment of the guide's loop: the name becomes the end of the shot's name, the seconds go to
// the guide as its position in the loop. The digit in front of the names keeps them in loop order
// when sorted.
struct Step {
    const char* name;
    double seconds;
};
// rest, halfway there, pressing, sliding on, on, fading out
constexpr Step loopSteps[] = {{"0-rest", 0},    {"1-approach", 1.0}, {"2-press", 1.6},
                              {"3-slide", 1.8}, {"4-on", 2.6},       {"5-reset", 3.75}};

// Forces the appearance before the guide goes onto its surface, so light and dark shots don't
// depend on the desktop the tool runs on.
QWidget* picture(const SettingsPicture::Scene& scene, double seconds, bool dark) {
    auto* howTo = new AccessibilityHowTo(scene, "", seconds);
    howTo->setForcedDark(dark);
    return onSurface(howTo, 0);
}

// Sets just these two fields; the others keep their defaults, and a shot that needs more, such as
// a limit, changes the returned copy.
HowToState state(bool allowed, MenuGlass glass = MenuGlass::solid) {
    return HowToState{.allowed = allowed, .glass = glass};
}

void add(ShotList& shots) {
    // Two appearances, six steps and two scenes give 24 shots, with names such as
    // "howto-picture-uinput-dark-2-press".
    for (const bool dark : {true, false}) {
        for (const Step& step : loopSteps) {
            const std::string look = dark ? "dark" : "light";
            // The step and the appearance are captured by value because the builder is stored in
            // the list and can run after these loops have ended.
            shots.push_back({"howto-picture-uinput-" + look + "-" + step.name, [step, dark] {
                                 return picture(SettingsPicture::postingScene(), step.seconds,
                                                dark);
                             }});
            shots.push_back({"howto-picture-sharing-" + look + "-" + step.name, [step, dark] {
                                 return picture(SettingsPicture::captureScene(), step.seconds,
                                                dark);
                             }});
        }
    }
    // FocusShots asks for this shot by name, so renaming it means changing the entry there too.
    // 1.6 is the same moment as the "2-press" step.
    shots.push_back(
        {"howto-accessibility-off",
         [] { return followingOnScreen(new AccessibilityHowToWindow(state(false), {}, 1.6)); }});
    shots.push_back({"howto-accessibility-off-liquid", [] {
                         return followingOnScreen(new AccessibilityHowToWindow(
                             state(false, MenuGlass::liquid), {}, 0.0));
                     }});
    shots.push_back({"howto-accessibility-allowed", [] {
                         return followingOnScreen(new AccessibilityHowToWindow(state(true), {}));
                     }});
    // In an X11 session without /dev/uinput: the pen draws as a mouse, and the window says what
    // is lost (and how to get it) rather than that nothing is drawn.
    shots.push_back({"howto-accessibility-x11-no-pressure", [] {
                         // The limit isn't a parameter of state(), so it is filled in on the copy
                         // before the window is built from it.
                         HowToState s = state(false);
                         s.limit =
                             companion::InputAccessRow::limit(probe::PostingReach::noPressure);
                         return followingOnScreen(new AccessibilityHowToWindow(s, {}, 1.6));
                     }});
    shots.push_back(
        {"howto-screen-recording-off",
         [] { return followingOnScreen(new ScreenRecordingHowToWindow(state(false), {}, 1.6)); }});
    shots.push_back({"howto-screen-recording-allowed", [] {
                         return followingOnScreen(new ScreenRecordingHowToWindow(state(true), {}));
                     }});
    // The guide is handed over as a function that builds it, before setState() is called on the
    // view.
    shots.push_back({"howto-welcome-guide-off", [] {
                         auto* view = new companion::OnboardingView(
                             {}, companion::MacWelcome::Page::accessibility);
                         view->setAccessibilityGuide([] {
                             return companion::makeAccessibilityGuideView(false, 1.0, {}, {});
                         });
                         view->setState({});
                         return static_cast<QWidget*>(followingOnScreen(view));
                     }});
    shots.push_back(
        {"howto-welcome-guide-allowed", [] {
             auto* view =
                 new companion::OnboardingView({}, companion::MacWelcome::Page::accessibility);
             // Whether access is allowed is told twice, to the guide here and to the page through
             // the welcome state below; the two must agree or the picture contradicts itself.
             view->setAccessibilityGuide(
                 [] { return companion::makeAccessibilityGuideView(true, std::nullopt, {}, {}); });
             companion::WelcomeState s;
             s.accessibilityAllowed = true;
             view->setState(s);
             return static_cast<QWidget*>(followingOnScreen(view));
         }});
}

// Constructing this constant hands add() over during static initialization, so no other code has
// to name this file's shots.
const ShotRegistration registration(add);

}  // namespace

}  // namespace vellox::screenshots
