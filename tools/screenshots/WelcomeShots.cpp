// The welcome window on each page and in each connect phase, in both glass styles.

#include "CompanionUI/HowToWindow.h"
#include "CompanionUI/OnboardingView.h"
#include "tools/screenshots/Shots.h"

namespace vellox::screenshots {

namespace {

using companion::MenuGlass;
using companion::OnboardingView;
using companion::WelcomeState;
using companion::MacWelcome::Page;
using receiver::ReceiverStatus;

// The controller is assigned before its label is written through it. The links and the paired
// iPads keep their defaults, so a page drawn from this state has nothing but the controller to
// tell it that an iPad is there.
WelcomeState controlled(bool allowed, MenuGlass glass = MenuGlass::solid) {
    WelcomeState s;
    s.status.controller = ReceiverStatus::Controller{};
    s.status.controller->label = "Vellox Ada's iPad";
    s.accessibilityAllowed = allowed;
    s.glass = glass;
    return s;
}

// One question at a time: the cable offer or the Wi-Fi question is set, and the other stays at its
// default.
WelcomeState asking(bool cable) {
    WelcomeState s;
    // 64 characters, as long as the values given for the iPads below but different from both, so
    // the two ends of a pairing do not look the same.
    s.status.macFingerprintHex = std::string(64, 'a');
    if (cable) {
        s.status.cableOffer = receiver::TrustedDevice{
            "Ada's iPad", "", std::string(32, '0') + std::string(32, 'F'), true, ""};
    } else {
        s.status.wifiAllow =
            receiver::WifiAllowQuestion{"Bo's iPad", "4821-0937", std::string(64, 'b')};
    }
    return s;
}

// The window as the program builds it, the input-access guide included, and puts it up.
QWidget* welcome(Page page, const WelcomeState& state) {
    // The guide's factory is in place before setState(), and the state before the window is
    // fitted, because the fit starts from the size hint of what the window shows by then.
    auto* view = new OnboardingView({}, page);
    // Copied into a bool of its own: the window keeps the lambda, and `state` is often a temporary
    // of the caller that is gone once this function returns.
    const bool allowed = state.accessibilityAllowed;
    view->setAccessibilityGuide([allowed] {
        return companion::makeAccessibilityGuideView(
            allowed, allowed ? std::nullopt : std::optional<double>(1.0), {}, {});
    });
    // The same permission goes in twice, here in the state and above through the guide. A shot
    // that changed one without the other would show a page at odds with its guide.
    view->setState(state);
    return followingOnScreen(view);
}

// The lambdas run when a picture is made, not here: this function is called before main() starts,
// when no QApplication exists and no widget may be built. Names have to differ across all the
// files of shots, as main() counts a second use as a failure.
void add(ShotList& shots) {
    shots.push_back({"welcome-connect-waiting", [] { return welcome(Page::connect, {}); }});
    // Differs from the shot before it in the glass style alone.
    shots.push_back({"welcome-connect-waiting-liquid", [] {
                         WelcomeState s;
                         s.glass = MenuGlass::liquid;
                         return welcome(Page::connect, s);
                     }});
    // An iPad in control while input access is still missing, which controlled(false) stands for.
    shots.push_back(
        {"welcome-connect-connected", [] { return welcome(Page::connect, controlled(false)); }});
    shots.push_back(
        {"welcome-connect-allow-cable", [] { return welcome(Page::connect, asking(true)); }});
    // Just after "Allow": the cable is linked, the Pencil has not spoken yet.
    shots.push_back(
        {"welcome-connect-linked", [] {
             // Both link counts are 1 but no controller is set, which is what sets this apart from
             // the connected picture.
             WelcomeState s;
             s.status = listeningStatus();
             s.status.links = 1;
             s.status.trustedLinks = 1;
             s.status.trustedIPads = {receiver::TrustedDevice{"Ada's iPad", "", "", true, ""}};
             return welcome(Page::connect, s);
         }});
    // Another iPad is paired, but the one on the cable is not and was told Not now: still waiting.
    shots.push_back(
        {"welcome-connect-other-ipad-paired", [] {
             // One link, as in the linked picture, but trustedLinks is not raised with it: the
             // paired iPad in the list is not the one at the other end.
             WelcomeState s;
             s.status = listeningStatus();
             s.status.usbDevices = 1;
             s.status.links = 1;
             s.status.trustedIPads = {receiver::TrustedDevice{"Ada's iPad", "", "", true, ""}};
             return welcome(Page::connect, s);
         }});
    shots.push_back(
        {"welcome-connect-allow-wifi", [] { return welcome(Page::connect, asking(false)); }});
    // No iPad can connect: the page says why instead of waiting for one.
    shots.push_back({"welcome-connect-not-started", [] {
                         // The status stays at its defaults instead of coming from
                         // listeningStatus(), since nothing listens after a start that failed.
                         WelcomeState s;
                         s.startFailure = "The data folder /home/sam/.local/share/vellox cannot "
                                          "be used: it is a file, not a folder. Move that file "
                                          "away, then start Stylora again.";
                         return welcome(Page::connect, s);
                     }});
    // It ran, and another program took its data folder.
    shots.push_back({"welcome-connect-stopped", [] {
                         // The text travels in startFailure as for a failed start; receiverStopped
                         // is what tells the two cases apart.
                         WelcomeState s;
                         s.startFailure =
                             "Stylora stopped receiving: tablet-probe (process 4120) is receiving "
                             "with /home/sam/.local/share/vellox, which was replaced while "
                             "Stylora ran. Quit it, then start Stylora again.";
                         s.receiverStopped = true;
                         return welcome(Page::connect, s);
                     }});
    // A yes whose pairing the trusted-iPad list could not keep (its disk is full).
    shots.push_back(
        {"welcome-connect-not-paired", [] {
             // The link is up, yet neither trustedLinks nor trustedIPads is filled in, in keeping
             // with a pairing that was not kept.
             WelcomeState s;
             s.status = listeningStatus();
             s.status.usbDevices = 1;
             s.status.links = 1;
             s.status.pairingFailure =
                 "Could not pair \"Test iPad\": the trusted-iPad list could not be stored in "
                 "/home/sam/.local/share/vellox (no space left on the device). Free some "
                 "space on its disk, then unplug the iPad and plug it in again.";
             return welcome(Page::connect, s);
         }});
    shots.push_back({"welcome-connect-pairing-unavailable", [] {
                         // A device is on the cable but no link is counted, unlike the failed
                         // pairing above.
                         WelcomeState s;
                         s.status = listeningStatus();
                         s.status.usbDevices = 1;
                         s.status.trustProblem =
                             "This computer's link identity is damaged (certificate). Choose "
                             "Forget all iPads to make a new one; every iPad then pairs again.";
                         return welcome(Page::connect, s);
                     }});
    shots.push_back({"welcome-accessibility-off",
                     [] { return welcome(Page::accessibility, controlled(false)); }});
    shots.push_back({"welcome-accessibility-allowed",
                     [] { return welcome(Page::accessibility, controlled(true)); }});
    shots.push_back({"welcome-ready", [] { return welcome(Page::ready, controlled(true)); }});
    // Input access is allowed but there is no controller, so the last page is drawn for someone
    // who got there without connecting an iPad.
    shots.push_back({"welcome-ready-no-ipad", [] {
                         WelcomeState s;
                         s.accessibilityAllowed = true;
                         return welcome(Page::ready, s);
                     }});
}

// Its constructor calls add() while the program's statics are set up. Nothing else uses the
// object; without it these shots would not be in the list.
const ShotRegistration registration(add);

}  // namespace

}  // namespace vellox::screenshots
