// What the windows and the menu panel do: each action changes the model, stores what must survive
// a restart, and tells the receiver when it depends on it.

#include "VelloxCompanion/CompanionModel.h"

#include "VelloxReceiver/TabletReceiver.h"

namespace vellox::companion {

using receiver::TabletReceiver;

void CompanionModel::pushConfiguration() {
    // Built now, so the receiver gets the settings as they were when the user acted.
    receiverTask([configuration = receiverConfiguration()](TabletReceiver& r) {
        r.updateConfiguration(configuration);
    });
}

void CompanionModel::refreshAccessibility() {
    if (mode_ == Mode::noReceiver) return;
    const probe::PostingReach reach = readPostingReach();
    if (permission_.moveGuide(reach)) changed(ModelProperty::accessibilityGuide);
    if (permission_.readReach(reach)) {
        changed(ModelProperty::accessibilityGranted);
        // XTest still posts where it reaches: the receiver's gate follows whether anything can.
        receiverTask(
            [allowed = permission_.canPost()](TabletReceiver& r) { r.setPostingAllowed(allowed); });
    }
}

void CompanionModel::requestAccessibility() {
    const std::vector<AccessibilityGuide::Effect> effects = permission_.enable();
    changed(ModelProperty::accessibilityGuide);
    permission_.saveGuide(env_.defaults);
    env_.adapters.performAccessibilityGuideEffects(effects);
}

void CompanionModel::allowRequestedKey(KeyChord chord) {
    const bool matched = keyRequests_.pending == chord;
    const bool added = matched && keyRequests_.allow(chord, allowedKeys_);
    changed(ModelProperty::keyRequests);
    changed(ModelProperty::allowedKeys);
    if (!added) return;
    allowedKeys_.save(env_.defaults);
    pushConfiguration();
}

void CompanionModel::dismissKeyRequest(KeyChord chord) {
    keyRequests_.dismiss(chord);
    changed(ModelProperty::keyRequests);
}

void CompanionModel::removeAllowedKey(KeyChord chord) {
    allowedKeys_.remove(chord);
    changed(ModelProperty::allowedKeys);
    allowedKeys_.save(env_.defaults);
    pushConfiguration();
}

void CompanionModel::allowRequestedApp(const std::string& bundleID) {
    const std::optional<AppKey> app = appRequest_.take(bundleID);
    changed(ModelProperty::appRequest);
    if (app) addAllowedApp(*app);
}

void CompanionModel::dismissAppRequest(const std::string& bundleID) {
    appRequest_.dismiss(bundleID);
    changed(ModelProperty::appRequest);
}

void CompanionModel::setPaused(bool paused) {
    assign(paused_, paused, ModelProperty::paused);
    // On every write: the task reads the value when it runs, so quick writes send the latest.
    env_.main.post(onMain([this] {
        const bool current = paused_;
        receiverTask([current](TabletReceiver& r) { r.setOwnerEnabled(!current); });
    }));
    display_->setInputPaused(paused_);
}

void CompanionModel::setPairingScope(PairingScope scope) {
    if (scope == pairingScope_) return;
    if (scope == PairingScope::public_) {
        // Every switch to a public network advertises a new name.
        assign(privateServiceName_, PrivateServiceName::make(randomSix()),
               ModelProperty::privateServiceName);
    }
    assign(pairingScope_, scope, ModelProperty::pairingScope);
    PairingScopes::save(scope, env_.defaults);
    preferences_.save(env_.defaults);
    pushConfiguration();
}

void CompanionModel::setUseUSB(bool on) {
    preferences_.useUSB = on;
    changed(ModelProperty::preferences);
    preferences_.save(env_.defaults);
    pushConfiguration();
}

void CompanionModel::setUseWiFi(bool on) {
    preferences_.useWiFi = on;
    changed(ModelProperty::preferences);
    preferences_.save(env_.defaults);
    pushConfiguration();
}

void CompanionModel::setMenuGlass(MenuGlass glass) {
    preferences_.menuGlass = glass;
    changed(ModelProperty::preferences);
    preferences_.menuGlassChosen = true;
    changed(ModelProperty::preferences);
    preferences_.save(env_.defaults);
}

void CompanionModel::setOnboardingDone(bool done) {
    preferences_.onboardingDone = done;
    changed(ModelProperty::preferences);
    preferences_.save(env_.defaults);
}

void CompanionModel::setLaunchAtLogin(bool on) {
    if (auto error = env_.adapters.setLaunchAtLogin(on))
        setLastError(*error, diagnostics::DiagErrorCode::loginItemFailed);
    refreshLaunchAtLogin();
}

void CompanionModel::refreshLaunchAtLogin() {
    assign(launchAtLogin_, env_.adapters.launchAtLoginState(), ModelProperty::launchAtLogin);
}

void CompanionModel::answerWifiAllow(const WifiAllowAnswer& answer) {
    if (!answer.answers(status_.wifiAllow)) return;
    receiverTask([answer](TabletReceiver& r) {
        r.answerWifiAllow(answer.fingerprintHex, answer.allow, answer.code);
    });
}

void CompanionModel::openPairing() {
    receiverTask([](TabletReceiver& r) { r.openPairing(); });
}

void CompanionModel::closePairing() {
    receiverTask([](TabletReceiver& r) { r.closePairing(); });
}

void CompanionModel::forgetIPad(const std::string& fingerprintHex) {
    receiverTask([fingerprintHex](TabletReceiver& r) { r.forgetIPad(fingerprintHex); });
}

void CompanionModel::forgetAllIPads() {
    receiverTask([](TabletReceiver& r) { r.forgetAllIPads(); });
}

void CompanionModel::pairCableOffer() {
    // The receiver pairs only the offer the user was shown.
    if (!status_.cableOffer) return;
    receiverTask([shown = status_.cableOffer->fingerprintHex](TabletReceiver& r) {
        r.pairCableOffer(shown);
    });
}

void CompanionModel::dismissCableOffer() {
    receiverTask([](TabletReceiver& r) { r.dismissCableOffer(); });
}

void CompanionModel::tellSurfacesOpen(bool open) {
    receiverTask([open](TabletReceiver& r) { r.setAllowListening(open); });
}

CompanionStatus CompanionModel::companionStatus() const {
    // Without a receiver every route reads off, and "Turn on USB or Wi-Fi" would not help; with
    // pairing blocked every link is refused, and "open Stylora on it" would not help either.
    return CompanionStatus::shown(status_, permission_.granted(), paused_, startFailure(),
                                  receiverStopped_);
}

std::optional<std::string> CompanionModel::startFailure() const {
    if (receiver_) return std::nullopt;
    return startFailure_;
}

}  // namespace vellox::companion
