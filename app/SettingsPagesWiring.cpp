/*
 * Connects the iPad and Permissions pages and the settings shell to the companion model. Plain
 * functions gather the model's current values into one state object per view. The page factories
 * build a page from such a state, give it actions that call back into the model, and register an
 * observer that gathers and sets the state again on every change. Data thus reaches a page as
 * whole states, and the user's actions go the other way through the model rather than altering the
 * page's state here.
 */
#include "app/SettingsPagesWiring.h"

#include "CompanionUI/IPadSection.h"
#include "CompanionUI/PermissionsSection.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace vellox::app {

namespace {

using namespace companion;

}  // namespace

// Calls `refresh` on every change of the model until `widget` goes. A change being delivered when
// the widget goes still reaches this observer, so it checks the widget is there.
void observeWhileAlive(QWidget* widget, CompanionModel& model, std::function<void()> refresh) {
    // The token is needed to unregister, and the pointer clears itself when the widget is
    // destroyed, so a raw widget pointer inside `refresh` is not used after that.
    const auto token = model.observe(
        [alive = QPointer<QWidget>(widget), refresh = std::move(refresh)](ModelProperty) {
            if (alive) refresh();
        });
    // The connection belongs to the widget and refers to the model, so the model must outlive the
    // widget.
    QObject::connect(widget, &QObject::destroyed, [&model, token] { model.stopObserving(token); });
}

SettingsShellState settingsShellState(const CompanionModel& model) {
    const CompanionStatus status = model.companionStatus();
    SettingsShellState state;
    state.headline = status.headline;
    state.tone = status.tone;
    state.glass = model.preferences().menuGlass;
    state.pairingCode = model.status().pairingCode.has_value();
    // Without an offer the field keeps its default; with one, just the fingerprint is passed on.
    if (model.status().cableOffer) state.cableOffer = model.status().cableOffer->fingerprintHex;
    return state;
}

IPadPageState ipadPageState(const CompanionModel& model) {
    IPadPageState state;
    state.status = model.status();
    state.companion = model.companionStatus();
    // As the panel and the welcome are told: why no receiver runs, while none does.
    state.startFailure = model.startFailure();
    state.useUSB = model.preferences().useUSB;
    state.useWiFi = model.preferences().useWiFi;
    state.scope = model.pairingScope();
    state.paused = model.paused();
    state.serviceName = model.serviceName();
    return state;
}

PermissionsPageState permissionsPageState(const CompanionModel& model,
                                          const SettingsPageLinks& links) {
    PermissionsPageState state;
    state.accessibilityGranted = model.accessibilityGranted();
    state.inputAccessLimit = InputAccessRow::limit(model.postingReach());
    // The links are optional: an empty function gives a default state instead of being called,
    // which would throw.
    const DisplayPanelState panel = links.displayPanel ? links.displayPanel() : DisplayPanelState{};
    const ScreenRecordingGuide guide =
        links.screenRecordingGuide ? links.screenRecordingGuide() : ScreenRecordingGuide{};
    state.screenRecording = PermissionsPageState::liveScreenRecording(panel, guide);
    state.allowedKeys = model.allowedKeys();
    state.keyRequests = model.keyRequests();
    return state;
}

void wireSettingsPages(SettingsPages& pages, CompanionModel& model, SettingsPageLinks links) {
    // The factory runs later than this function, so it captures the model by reference and nothing
    // local.
    pages[SettingsTab::ipad] = [&model] {
        IPadPageActions actions;
        actions.setUseUSB = [&model](bool on) { model.setUseUSB(on); };
        actions.setUseWiFi = [&model](bool on) { model.setUseWiFi(on); };
        actions.setPairingScope = [&model](PairingScope scope) { model.setPairingScope(scope); };
        actions.openPairing = [&model] { model.openPairing(); };
        actions.closePairing = [&model] { model.closePairing(); };
        actions.pairCableOffer = [&model] { model.pairCableOffer(); };
        actions.dismissCableOffer = [&model] { model.dismissCableOffer(); };
        actions.forgetIPad = [&model](const std::string& hex) { model.forgetIPad(hex); };
        actions.forgetAllIPads = [&model] { model.forgetAllIPads(); };
        actions.answerWifiAllow = [&model](const WifiAllowAnswer& answer) {
            model.answerWifiAllow(answer);
        };
        actions.devicesSurface = [&model](bool open) {
            // A result comes back only when there is something to tell. The call is queued on the
            // application object, so the model hears of it from the event loop and not from within
            // the page's own call; the flag is copied because the optional is gone by then.
            if (auto anyOpen = model.allowSurfaces().set("devices", open)) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [&model, flag = *anyOpen] { model.tellSurfacesOpen(flag); },
                    Qt::QueuedConnection);
            }
        };
        auto* page = new IPadSection(ipadPageState(model), std::move(actions));
        // The page starts from the state given to its constructor; this covers the changes after
        // that.
        observeWhileAlive(page, model, [page, &model] { page->setState(ipadPageState(model)); });
        return page;
    };
    // The links are captured by value, as the parameter is gone when the factory runs.
    pages[SettingsTab::permissions] = [&model, links] {
        PermissionsActions actions;
        actions.requestAccessibility = [&model] { model.requestAccessibility(); };
        // The links are copied, not moved, so the factory can build another page and the refresh
        // below still has them. An empty link leaves its action empty.
        actions.requestScreenRecording = links.requestScreenRecording;
        actions.showAccessibilityHowTo = links.showAccessibilityHowTo;
        actions.showScreenRecordingHowTo = links.showScreenRecordingHowTo;
        // Linux keeps neither right in a settings page: the granted input row leads to its
        // how-to. Capture on X11 has nothing to grant or show how to: its granted row has no
        // button (a desktop whose capture is granted somewhere sets one here).
        actions.openAccessibilitySettings = links.showAccessibilityHowTo;
        actions.keys.allowRequestedKey = [&model](KeyChord chord) {
            model.allowRequestedKey(chord);
        };
        actions.keys.dismissKeyRequest = [&model](KeyChord chord) {
            model.dismissKeyRequest(chord);
        };
        actions.keys.removeAllowedKey = [&model](KeyChord chord) { model.removeAllowedKey(chord); };
        auto* page = new PermissionsSection(permissionsPageState(model, links), std::move(actions));
        // The refresh keeps its own copy of the links, because the display and recording guide
        // states are asked for again each time. A change in those alone does not trigger it: it
        // runs on the model's changes.
        observeWhileAlive(page, model, [page, &model, links] {
            page->setState(permissionsPageState(model, links));
        });
        return page;
    };
}

void followModel(SettingsView& view, CompanionModel& model) {
    // This sets later states only; the view's first state has to come from its constructor.
    observeWhileAlive(&view, model, [&view, &model] { view.setState(settingsShellState(model)); });
}

}  // namespace vellox::app
