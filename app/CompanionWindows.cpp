/*
 * Connects the companion model to the tray item, menu panel, welcome, settings and how-to windows.
 * A model or display change reaches refresh(), which rebuilds the panel and welcome states from
 * scratch and hands them to the views that exist. User actions travel the other way, many of them
 * through later(), so that the click that caused them has returned before windows open or close.
 * The panel and the model observation begin with launched(); hooks that are handed on once have to
 * be set before the window that uses them is first made. closing_ turns late callbacks into no-ops
 * during destruction.
 */
#include "app/CompanionWindows.h"

#include "CompanionUI/HowToWindow.h"
#include "CompanionUI/MenuBarItem.h"
#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/OnboardingView.h"
#include "CompanionUI/Presentation/Sparkline.h"

#include <QAbstractButton>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace vellox::app {

using companion::CompanionModel;
using companion::MenuPanelState;
using companion::ModelProperty;
using companion::PairingSurfaces;

namespace {

// How long a panel update waits for a pressed button of the panel before it looks again.
constexpr std::chrono::milliseconds pressRetry{50};

// Whether one of the panel's buttons is held down, whose click a row that goes would lose. A
// button held elsewhere (the pen drawing in another window holds the pointer's) is none of the
// panel's: the panel follows the pen as it draws.
bool buttonDownIn(const QWidget* panel) {
    // findChildren searches the whole tree below the panel, so buttons nested inside rows count
    // too.
    for (const QAbstractButton* button : panel->findChildren<QAbstractButton*>())
        if (button->isDown()) return true;
    return false;
}

// Flushes at once, because stdout into a pipe or file is block-buffered and the line would
// otherwise show up late.
void say(const char* line) {
    std::printf("vellox: %s\n", line);
    std::fflush(stdout);
}

// What the tray mark says when the pointer rests on it: the chip's words while the link is live
// and graded, the headline otherwise.
QString trayLabel(const MenuPanelState& state) {
    std::string text = "Stylora: ";
    if (auto chip = companion::MenuPanelPresentation::headerChip(state))
        text += chip->text();
    else
        text += state.status.headline;
    return QString::fromStdString(text);
}

}  // namespace

// Only stores callbacks: nothing is shown and the model is not observed until launched(). The
// hooks capture this, which is why the class can be neither copied nor assigned.
CompanionWindows::CompanionWindows(CompanionModel& model, std::function<void()> quit)
    : model_(model), quit_(std::move(quit)), lifetime_(std::make_unique<QObject>()),
      welcome_(WelcomeWindow::Hooks{
          .makeContent =
              [this] {
                  companion::WelcomeActions actions;
                  actions.pairCableOffer = [this](const std::string& fp) { pairCableOffer(fp); };
                  actions.dismissCableOffer = [this](const std::string& fp) {
                      dismissCableOffer(fp);
                  };
                  actions.answerWifiAllow = [this](const companion::WifiAllowAnswer& answer) {
                      answerWifiAllow(answer);
                  };
                  actions.markSurface = [this](std::string_view surface, bool open) {
                      markSurface(surface, open);
                  };
                  actions.done = [this] { welcome_.close(); };
                  actions.forgetAllIPads = [this] { model_.forgetAllIPads(); };
                  auto* view = new companion::OnboardingView(std::move(actions));
                  // The guide is made on demand by this function, so it reads the permission at
                  // that moment and not when the welcome view was built.
                  view->setAccessibilityGuide([this]() -> QWidget* {
                      return companion::makeAccessibilityGuideView(
                          welcomeState().accessibilityAllowed, std::nullopt,
                          [this] { model_.requestAccessibility(); },
                          [this] { model_.refreshAccessibility(); });
                  });
                  // A new view gets its state here, since refresh() would bring one only with the
                  // next change.
                  view->setState(welcomeState());
                  return view;
              },
          .closed = [this] { welcomeClosed(); },
      }) {}

// The order matters. closing_ goes up first, so the callbacks of windows being destroyed return
// early. Settings goes while the observation and display hooks are still in place, then both
// subscriptions end, so no change can call into a half-destroyed object.
CompanionWindows::~CompanionWindows() {
    // Windows going down now mark their surfaces closed; the model is told nothing more.
    closing_ = true;
    settings_.reset();
    // Empty when launched() never ran.
    if (observation_) model_.stopObserving(*observation_);
    if (stopFollowingDisplay_) stopFollowingDisplay_();
    howTo_.reset();
}

// May be called again, also after launched(). The old subscription is stopped before its hooks are
// replaced, and the stop function is cleared so that hooks without a follow leave none behind to
// be run a second time. The closing refresh shows the new row without waiting for a change.
void CompanionWindows::setDisplayRow(DisplayRowHooks hooks) {
    if (stopFollowingDisplay_) stopFollowingDisplay_();
    stopFollowingDisplay_ = nullptr;
    display_ = std::move(hooks);
    if (display_.follow) stopFollowingDisplay_ = display_.follow([this] { refresh(); });
    refresh();
}

// howTo() hands this over once, when it builds the presenter, so it has to be set before the first
// howTo() call, even one that is for the Accessibility window.
void CompanionWindows::setScreenRecordingHowTo(companion::HowToBinding binding) {
    screenRecordingHowTo_ = std::move(binding);
}

// Builds the presenter on first use and returns the same one afterwards.
companion::HowToPresenter& CompanionWindows::howTo() {
    if (!howTo_) {
        companion::HowToBinding accessibility;
        accessibility.state = [this] { return accessibilityHowToState(); };
        // Captures the model and not this, so following and stopping need only the model to be
        // alive. Properties are not filtered, because the how-to state draws on the permission
        // stage, the preferences and the posting reach.
        accessibility.follow = [&model = model_](std::function<void()> changed) {
            const auto token =
                model.observe([changed = std::move(changed)](ModelProperty) { changed(); });
            return std::function<void()>([&model, token] { model.stopObserving(token); });
        };
        accessibility.allow = [this] { model_.requestAccessibility(); };
        accessibility.refresh = [this] { model_.refreshAccessibility(); };
        howTo_ = std::make_unique<companion::HowToPresenter>(std::move(accessibility),
                                                             screenRecordingHowTo_);
    }
    return *howTo_;
}

// The two manual-step callbacks are optional; one that was not set counts as false.
companion::HowToState CompanionWindows::accessibilityHowToState() const {
    return companion::HowToState{
        .allowed =
            model_.accessibilityGuide().stage == companion::AccessibilityGuide::Stage::allowed,
        .glass = model_.preferences().menuGlass,
        .manualSteps = accessibilityManualSteps_ && accessibilityManualSteps_(),
        .ruleNotApplied = accessibilityRuleNotApplied_ && accessibilityRuleNotApplied_(),
        .limit = companion::InputAccessRow::limit(model_.postingReach())};
}

void CompanionWindows::showAccessibilityHowTo() {
    if (closing_) return;
    howTo().showAccessibilityHowTo();
    // An open window learns of the typed steps now, not at the model's next change; however it
    // was opened, and after each failed Allow, the steps lead.
    if (companion::HowToWindow* window = howTo().accessibilityWindow()) {
        window->setState(accessibilityHowToState());
        window->leadWithSteps();
    }
}

// Before launched() there is no panel yet, and the request is dropped, not remembered.
void CompanionWindows::showPanel() {
    if (closing_ || !menuBar_) return;
    menuBar_->openPanel();
}

void CompanionWindows::showScreenRecordingHowTo() {
    if (!closing_) howTo().showScreenRecordingHowTo();
}

// Builds the panel, then the tray wiring, then the observation, then shows what needs showing. Run
// it once: observation_ has room for one token, and that is the only one the destructor stops.
void CompanionWindows::launched() {
    companion::MenuPanelActions actions;
    actions.openSettings = [this] { showSettings(); };
    actions.openDiagnostics = [this] { showDiagnostics(); };
    // Deferred because the call comes from a button in the panel: its click handler finishes
    // before another window opens.
    actions.showAccessibilityHowTo = [this] { later([this] { showAccessibilityHowTo(); }); };
    actions.showScreenRecordingHowTo = [this] { later([this] { showScreenRecordingHowTo(); }); };
    actions.quit = [this] {
        // later() calls its step unchecked, so an empty quit_ is filtered out here. The deferral
        // lets the click return before quitting can take the panel down.
        if (quit_) later(quit_);
    };
    actions.setPaused = [this](bool paused) { model_.setPaused(paused); };
    actions.requestAccessibility = [this] { model_.requestAccessibility(); };
    actions.answerWifiAllow = [this](const companion::WifiAllowAnswer& answer) {
        answerWifiAllow(answer);
    };
    actions.pairCableOffer = [this](const std::string& fp) { pairCableOffer(fp); };
    actions.dismissCableOffer = [this](const std::string& fp) { dismissCableOffer(fp); };
    actions.forgetAllIPads = [this] { model_.forgetAllIPads(); };
    actions.allowRequestedKey = [this](protocol::KeyChord chord) {
        model_.allowRequestedKey(chord);
    };
    actions.dismissKeyRequest = [this](protocol::KeyChord chord) {
        model_.dismissKeyRequest(chord);
    };
    actions.requestScreenRecording = [this] {
        // display_ is read at the click, not copied into the action, so hooks given by
        // setDisplayRow() after launch work with the existing panel.
        if (display_.requestScreenRecording) display_.requestScreenRecording();
    };
    actions.stopDisplay = [this] {
        if (display_.stop) display_.stop();
    };
    actions.resumeDisplay = [this] {
        if (display_.resume) display_.resume();
    };
    actions.menuSurface = [this](bool open) { markSurface(PairingSurfaces::menu, open); };

    // One snapshot serves both the panel and the tray label, so the two agree from the start.
    const MenuPanelState state = panelState();
    menuBar_ = std::make_unique<companion::MenuBarItem>(
        new companion::MenuPanelView(state, std::move(actions)));
    menuBar_->setLabel(trayLabel(state));
    menuBar_->setMenuActions(companion::MenuBarItem::MenuActions{
        .open = [this] { later([this] { showPanel(); }); },
        .settings = [this] { later([this] { showSettings(); }); },
        .quit =
            [this] {
                if (quit_) later(quit_);
            },
    });
    observation_ = model_.observe([this](ModelProperty property) { modelChanged(property); });

    if (!menuBar_->hasTray()) {
        say("no system tray on this desktop: the panel opens as a window");
        menuBar_->openPanel();
    }
    // Comes after the tray item is made, because welcomeState() asks menuBar_ whether there is a
    // tray.
    if (!model_.preferences().onboardingDone) showWelcome();
}

void CompanionWindows::showWelcome() {
    welcome_.show();
}

void CompanionWindows::replayWelcome() {
    model_.restartOnboarding();
    showWelcome();
}

// Makes the window once and reuses it. The display callbacks look up display_ on each call and
// follow a later setDisplayRow(), while the members of settingsHooks_ are copied in at creation,
// so a later setSettings() does not reach an existing window.
void CompanionWindows::showSettings(std::optional<companion::SettingsTab> tab) {
    if (closing_) return;
    if (!settings_) {
        SettingsWindow::Hooks hooks;
        hooks.links.displayPanel = [this] {
            return display_.state ? display_.state() : companion::DisplayPanelState::hidden();
        };
        hooks.links.screenRecordingGuide = settingsHooks_.screenRecordingGuide;
        hooks.links.requestScreenRecording = [this] {
            if (display_.requestScreenRecording) display_.requestScreenRecording();
        };
        hooks.links.showAccessibilityHowTo = [this] {
            later([this] { showAccessibilityHowTo(); });
        };
        hooks.links.showScreenRecordingHowTo = [this] {
            later([this] { showScreenRecordingHowTo(); });
        };
        hooks.adapters = settingsHooks_.adapters;
        hooks.videoFormat = settingsHooks_.videoFormat;
        hooks.buildInfo = settingsHooks_.buildInfo;
        hooks.showWelcome = [this] { later([this] { replayWelcome(); }); };
        // Settings can be asked for before launched(), when menuBar_ is still null; that counts as
        // no tray.
        hooks.inTray = [this] { return menuBar_ && menuBar_->hasTray(); };
        // A closed window lists no iPads.
        hooks.closed = [this] { markSurface(PairingSurfaces::devices, false); };
        settings_ = std::make_unique<SettingsWindow>(model_, std::move(hooks));
    }
    settings_->show(tab);
}

// Computes the whole state anew and changes nothing, so refresh() can compare it with what the
// panel already has.
MenuPanelState CompanionWindows::panelState() const {
    std::optional<std::string> noReceiver;
    // A value here means the run has no receiver, so there must be some text even when the model
    // holds no error.
    if (model_.mode() == CompanionModel::Mode::noReceiver)
        noReceiver = model_.lastError().value_or("No receiver in this run.");
    MenuPanelState state = MenuPanelState::make(
        model_.status(), model_.activity().rates, model_.accessibilityGranted(), model_.paused(),
        model_.allowlist().apps.size(), model_.preferences().menuGlass,
        display_.state ? display_.state() : companion::DisplayPanelState::hidden(),
        std::move(noReceiver));
    state.keyRequest = model_.keyRequests().pending;
    state.inputAccessLimit = companion::InputAccessRow::limit(model_.postingReach());
    state.settingsUnsaved = model_.settingsUnsaved();
    state.startFailure = model_.startFailure();
    // The model's block, which knows when there is no receiver to read a status from.
    state.status = model_.companionStatus();
    // The rates as the activity line draws them: the last ones that fit, zeros in front of a
    // shorter series. A resting pen's run of zeros, one more with every status, then changes
    // nothing the panel compares, and the panel is not touched for it each time.
    std::vector<double>& rates = state.rates;
    // Trimming comes before padding: with the size at most the capacity, the unsigned subtraction
    // below cannot wrap. A series three over capacity loses its three oldest rates; one two short
    // gets two zeros in front. The result has exactly capacity entries.
    if (rates.size() > companion::Sparkline::capacity)
        rates.erase(rates.begin(), rates.end() - companion::Sparkline::capacity);
    rates.insert(rates.begin(), companion::Sparkline::capacity - rates.size(), 0.0);
    return state;
}

companion::WelcomeState CompanionWindows::welcomeState() const {
    companion::WelcomeState state;
    state.status = model_.status();
    state.accessibilityAllowed =
        model_.accessibilityGuide().stage == companion::AccessibilityGuide::Stage::allowed;
    state.glass = model_.preferences().menuGlass;
    state.inTray = menuBar_ && menuBar_->hasTray();
    state.startFailure = model_.startFailure();
    state.receiverStopped = model_.receiverStopped();
    return state;
}

// Other properties lead to a full refresh; the comparison there sorts out changes the panel does
// not show.
void CompanionWindows::modelChanged(ModelProperty property) {
    // Diagnostics ticks and catalog sizes change nothing either window shows.
    if (property == ModelProperty::diagnosticsLog || property == ModelProperty::catalogBytes ||
        property == ModelProperty::coaching)
        return;
    refresh();
}

// Works at any time: before launch there is no panel, and without welcome content there is no view
// to feed.
void CompanionWindows::refresh() {
    if (closing_) return;
    if (menuBar_) {
        const MenuPanelState state = panelState();
        companion::MenuPanelView* panel = menuBar_->panel();
        // The panel follows a new state only when something shown changed, and not under a
        // pressed button, whose click would be lost with a row that goes.
        if (!(panel->state() == state)) {
            // A hidden panel has no click to lose and is updated at once.
            if (panel->isVisible() && buttonDownIn(panel)) {
                // One timer serves a whole press. Changes 10 and 30 ms after the first add no
                // timers; at 50 ms refresh() runs again, takes the newest state and, if the button
                // is still down, waits another round.
                if (!panelRefreshWaiting_) {
                    panelRefreshWaiting_ = true;
                    QTimer::singleShot(pressRetry, lifetime_.get(), [this] {
                        panelRefreshWaiting_ = false;
                        refresh();
                    });
                }
            } else {
                panel->setState(state);
            }
        }
        // Outside the comparison, so the label stays current even while the panel waits for a
        // button.
        menuBar_->setLabel(trayLabel(state));
    }
    if (companion::OnboardingView* view = welcome_.content()) view->setState(welcomeState());
}

void CompanionWindows::answerWifiAllow(const companion::WifiAllowAnswer& answer) {
    model_.answerWifiAllow(answer);
}

// The model's call takes no argument and acts on whatever offer is current, so the fingerprint is
// compared first. The check sits inside the deferred step because the offer can change after the
// click: if the row showed offer A and B has replaced it by then, nothing is paired. The string is
// captured by copy, as the row that owns it may be gone.
void CompanionWindows::pairCableOffer(const std::string& fingerprintHex) {
    later([this, fingerprintHex] {
        const auto& offer = model_.status().cableOffer;
        if (offer && offer->fingerprintHex == fingerprintHex) model_.pairCableOffer();
    });
}

// The same check as for pairing; without it, a newer offer could be dismissed before the user has
// seen it.
void CompanionWindows::dismissCableOffer(const std::string& fingerprintHex) {
    later([this, fingerprintHex] {
        const auto& offer = model_.status().cableOffer;
        if (offer && offer->fingerprintHex == fingerprintHex) model_.dismissCableOffer();
    });
}

// The surface is recorded at once and only telling the model is deferred. An empty result from
// set() means there is nothing to tell. The deferred step captures just the bool, so the surface's
// text need only last for this call.
void CompanionWindows::markSurface(std::string_view surface, bool open) {
    if (closing_) return;
    if (auto anyOpen = model_.allowSurfaces().set(surface, open)) {
        later([this, listening = *anyOpen] { model_.tellSurfacesOpen(listening); });
    }
}

// Finishes onboarding on every close by the user, whether or not a surface was open. When the
// program goes down with the welcome still open, closing_ stops this first and onboarding stays
// unfinished.
void CompanionWindows::welcomeClosed() {
    if (closing_) return;
    if (auto anyOpen = model_.allowSurfaces().windowClosed(PairingSurfaces::welcomeWindow)) {
        later([this, listening = *anyOpen] { model_.tellSurfacesOpen(listening); });
    }
    model_.finishOnboarding();
}

// A zero timer fires once control is back in the event loop. lifetime_ is its context object, so
// Qt drops steps still waiting when that is destroyed; closing_ covers the time while the
// destructor is still running. A step must own what it captures, because its caller has returned
// by then, and it must not be empty.
void CompanionWindows::later(std::function<void()> step) {
    QTimer::singleShot(0, lifetime_.get(), [this, step = std::move(step)] {
        if (!closing_) step();
    });
}

}  // namespace vellox::app
