/*
 * Reduces the receiver's status to one connect phase and builds from it, and from the current
 * page, the texts, pill and buttons to show. OnboardingFlow holds the only lasting state: appear
 * picks the page once, phaseChanged tells the caller to start a wait, and advanceAfterWait and
 * next move on. WelcomePage::make is built afresh from its arguments and changes nothing, so the
 * caller can call it for each new status and compare the results.
 */
#include "CompanionUI/Presentation/OnboardingFlow.h"

#include "CompanionUI/Presentation/IPadPageState.h"

#include "VelloxCompanionCore/CompanionStatus.h"
#include "VelloxCompanionCore/PeerLabel.h"
#include "VelloxCompanionCore/PermissionCopy.h"

namespace vellox::companion {

using MacWelcome::Page;

// A controller settles it even while a cable or Wi-Fi request is pending; a trusted link alone
// does not. With one trusted link and an open cable offer the answer is false.
bool welcomeConnected(const receiver::ReceiverStatus& status) {
    if (status.controller) return true;
    // A link counts once its own iPad is trusted and nothing is being asked: a cable link is up
    // while this computer still checks an iPad it may never have paired, even when another iPad
    // was paired before.
    return status.trustedLinks >= 1 && !status.cableOffer && !status.wifiAllow;
}

// Flattens the status into optionals for MacWelcome::connectPhase. A field stays empty when its
// request is absent, and the controller's label may be empty even though a controller is there,
// which is why welcomeConnected is passed as well.
MacWelcome::ConnectPhase welcomePhase(const receiver::ReceiverStatus& status) {
    std::optional<std::string> offerLabel, offerHex, wifiLabel, wifiCode, controllerLabel;
    if (status.cableOffer) {
        offerLabel = status.cableOffer->label;
        offerHex = status.cableOffer->fingerprintHex;
    }
    if (status.wifiAllow) {
        wifiLabel = status.wifiAllow->label;
        wifiCode = status.wifiAllow->code;
    }
    if (status.controller) controllerLabel = status.controller->label;
    return MacWelcome::connectPhase(offerLabel, offerHex, status.macFingerprintHex, wifiLabel,
                                    wifiCode, welcomeConnected(status), controllerLabel);
}

// A pending request can take the phase away from Connected while a controller is still there, so
// its label is the second choice. That label comes straight from the status and goes through
// PeerLabel::shown first; the phase's name is used as it is.
std::string welcomeConnectedName(const receiver::ReceiverStatus& status) {
    const auto phase = welcomePhase(status);
    if (const auto* connected = std::get_if<MacWelcome::Connected>(&phase)) return connected->iPad;
    if (status.controller && status.controller->label) {
        return PeerLabel::shown(*status.controller->label);
    }
    return "iPad";
}

// The opened flag keeps a window that is shown again from jumping back to its first page. A set
// startPage wins over what the two arguments would choose.
void OnboardingFlow::appear(bool controllerPresent, bool accessibilityAllowed) {
    if (opened) return;
    opened = true;
    page = startPage ? *startPage : MacWelcome::firstPage(controllerPresent, accessibilityAllowed);
}

// Only answers whether a wait should start; the page itself moves in advanceAfterWait.
bool OnboardingFlow::phaseChanged(const MacWelcome::ConnectPhase& phase) const {
    if (startPage) return false;
    return page == Page::connect && std::holds_alternative<MacWelcome::Connected>(phase);
}

void OnboardingFlow::advanceAfterWait(bool accessibilityAllowed) {
    // Checked again because the page may have changed during the wait. If two phase changes each
    // started one, the first moves the page and the second stops here.
    if (startPage || page != Page::connect) return;
    page = MacWelcome::afterConnect(accessibilityAllowed);
}

void OnboardingFlow::next(bool accessibilityAllowed) {
    // The right is tested again here, so a call without it, or from another page, leaves the page
    // alone.
    if (page == Page::accessibility && accessibilityAllowed) page = Page::ready;
}

namespace {

using Button = WelcomePage::Button;
using Kind = WelcomePage::ButtonKind;
using Action = WelcomePage::Action;

// While the receiver did not start, or pairing is blocked, no iPad can connect: the page says why
// instead of waiting.
std::optional<WelcomePage::Failure> connectFailure(const receiver::ReceiverStatus& status,
                                                   const std::optional<std::string>& startFailure,
                                                   bool stopped) {
    // The causes go from the most basic to the most specific: with no receiver, its status says
    // nothing useful about pairing.
    if (startFailure)
        return WelcomePage::Failure{std::string(CompanionStatus::noReceiverTitle(stopped)),
                                    CompanionStatus::noReceiverCause(*startFailure, stopped)};
    // The dereference relies on trustProblemShown having a text whenever pairingBlocked is true.
    if (CompanionStatus::pairingBlocked(status))
        return WelcomePage::Failure{"Pairing unavailable",
                                    *IPadPageTexts::trustProblemShown(status)};
    if (status.pairingFailure)
        return WelcomePage::Failure{IPadPageTexts::pairingNotKept, *status.pairingFailure};
    return std::nullopt;
}

// Fills the connect page from the phase, one branch for each. Fields a branch leaves alone keep
// their WelcomePage defaults, so only a request sets approval and only the last branch can set
// failure.
void connectPage(WelcomePage& out, const receiver::ReceiverStatus& status,
                 const std::optional<std::string>& startFailure, bool stopped) {
    const auto phase = welcomePhase(status);
    if (const auto* allow = std::get_if<MacWelcome::Allow>(&phase)) {
        out.title = MacWelcome::allowTitle(allow->iPad);
        out.subtitle = MacWelcome::allowBody;
        // Reading the offer without a test relies on the Allow phase arising only from a status
        // that holds one. The Wi-Fi branch depends on wifiAllow in the same way.
        out.approval = WelcomePage::Request{allow->code, status.cableOffer->fingerprintHex, false};
        // Trusting an iPad is never the Return key's doing: both answers need a click.
        out.buttons = {
            Button{std::string(MacWelcome::notNow), Kind::secondary, Action::dismissCableOffer,
                   false},
            Button{std::string(MacWelcome::allow), Kind::primary, Action::pairCableOffer, false}};
        out.buttonsTopPadding = 10;
    } else if (const auto* wifi = std::get_if<MacWelcome::AllowWiFi>(&phase)) {
        out.title = MacWelcome::allowTitle(wifi->iPad);
        out.subtitle = MacWelcome::allowBody;
        out.approval = WelcomePage::Request{wifi->code, status.wifiAllow->fingerprintHex, true};
        out.buttons = {
            Button{std::string(MacWelcome::notNow), Kind::secondary, Action::refuseWifi, false},
            Button{std::string(MacWelcome::allow), Kind::primary, Action::allowWifi, false}};
        out.buttonsTopPadding = 10;
    } else if (const auto* connected = std::get_if<MacWelcome::Connected>(&phase)) {
        // This page has no buttons, since the flow leaves it after the delay unless startPage is
        // set.
        out.title = MacWelcome::connectedTitle(connected->iPad);
        out.subtitle = MacWelcome::connectedBody;
        out.pill = WelcomePage::PillRow{MacWelcome::connectedStatus(connected->iPad),
                                        WelcomePage::Pill::connected};
    } else {
        // Set before the failure test so that the way out is there both while waiting and when no
        // iPad can connect.
        out.buttons = {
            Button{std::string(MacWelcome::setUpLater), Kind::link, Action::done, false}};
        out.buttonsTopPadding = 10;
        out.failure = connectFailure(status, startFailure, stopped);
        if (out.failure) {
            // The page says what stands in the way, not to open the iPad's app.
            out.title = out.failure->title;
            out.subtitle = out.failure->text;
            // Where the words name Forget all iPads, the page offers it: the panel, which does
            // too, may be out of sight in the tray.
            if (!startFailure && IPadPageTexts::forgetAllMends(out.failure->text))
                out.buttons.push_back(Button{std::string(IPadPageTexts::forgetAll), Kind::danger,
                                             Action::forgetAllIPads, false});
            return;
        }
        out.title = MacWelcome::waitingTitle;
        out.subtitle = MacWelcome::waitingBody;
        out.pill = WelcomePage::PillRow{std::string(MacWelcome::waitingStatus),
                                        WelcomePage::Pill::waiting};
    }
}

}  // namespace

WelcomePage WelcomePage::make(Page page, const receiver::ReceiverStatus& status,
                              bool accessibilityAllowed, bool inTray,
                              const std::optional<std::string>& startFailure, bool stopped) {
    WelcomePage out;
    switch (page) {
    case Page::connect: connectPage(out, status, startFailure, stopped); break;
    case Page::accessibility:
        out.title = MacWelcome::accessibilityTitle;
        out.subtitle = PermissionCopy::onboarding;
        out.accessibilityGuide = true;
        // Next answers Return only once the right is granted. Until then the sole button is Later,
        // which needs a click and ends the tour instead of moving to the ready page.
        if (accessibilityAllowed) {
            out.buttons = {
                Button{std::string(MacWelcome::next), Kind::primary, Action::next, true}};
        } else {
            out.buttons = {Button{std::string(MacWelcome::later), Kind::link, Action::done, false}};
        }
        out.buttonsTopPadding = 10;
        break;
    case Page::ready:
        out.title = MacWelcome::readyTitle;
        out.subtitle = inTray ? MacWelcome::readyBody : MacWelcome::readyBodyNoTray;
        // The link may have dropped since the connect page, or that page may have been skipped, so
        // the pill depends on the present status.
        if (welcomeConnected(status)) {
            out.pill =
                PillRow{MacWelcome::connectedStatus(welcomeConnectedName(status)), Pill::done};
        }
        out.buttons = {
            Button{std::string(MacWelcome::startDrawing), Kind::primary, Action::done, true}};
        // Without a pill the button moves further down, 18 instead of 10.
        out.buttonsTopPadding = out.pill ? 10 : 18;
        break;
    }
    return out;
}

}  // namespace vellox::companion
