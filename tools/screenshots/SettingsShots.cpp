// The settings window on each of its pages, with the rail's iPad dot in each link state.

#include "CompanionUI/AboutSection.h"
#include "CompanionUI/GeneralSection.h"
#include "CompanionUI/IPadSection.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/PermissionsSection.h"
#include "CompanionUI/SettingsRail.h"
#include "CompanionUI/SettingsView.h"
#include "TabletProtocol/MacKeys.h"
#include "VelloxCompanionCore/CompanionStatus.h"
#include "tools/screenshots/Shots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <string>

namespace vellox::screenshots {

namespace {

using namespace companion;
using Tone = CompanionStatus::Tone;

// The title bar's status line through the rules the program runs, from the receiver status of
// each tone: an iPad drawing, both routes waiting, input paused, input access off.
SettingsShellState shell(Tone tone, MenuGlass glass = MenuGlass::solid) {
    const receiver::ReceiverStatus drawing = drawingStatus();
    CompanionStatus status;
    switch (tone) {
    case Tone::live: status = CompanionStatus::make(drawing, true, false); break;
    case Tone::waiting: status = CompanionStatus::make(listeningStatus(), true, false); break;
    case Tone::paused: status = CompanionStatus::make(drawing, true, true); break;
    case Tone::attention: status = CompanionStatus::make(listeningStatus(), false, false); break;
    }
    SettingsShellState state;
    state.headline = status.headline;
    state.tone = status.tone;
    state.glass = glass;
    return state;
}

}  // namespace

// The pages the window hosts, as the screenshots show them; tabs left empty show the placeholder.
SettingsPages settingsShotPages();

namespace {

// The window as the program puts it up on `screen`: as large as it wants where there is room,
// else as large as the room, its page scrolling.
SettingsView* placed(SettingsView* view, const ShotScreen& screen = shotScreen()) {
    asOnScreen(view, &SettingsView::placement, screen);
    return view;
}

QWidget* window(SettingsTab tab, SettingsShellState state = shell(Tone::live)) {
    return placed(new SettingsView(state, settingsShotPages(), tab));
}

void addSettings(ShotList& shots) {
    // The pages that need a model of their own (mapping, pen test, app keys, diagnostics) have
    // their own shots; the window is shot on the pages it can show here.
    const SettingsPages pages = settingsShotPages();
    for (const auto& entry : SettingsTabs::all()) {
        const SettingsTab tab = entry.tab;
        if (!pages[tab]) continue;
        shots.push_back({"settings-" + std::string(entry.rawValue), [tab] { return window(tab); }});
    }
    shots.push_back({"settings-rail-waiting",
                     [] { return window(SettingsTab::general, shell(Tone::waiting)); }});
    shots.push_back(
        {"settings-rail-paused", [] { return window(SettingsTab::general, shell(Tone::paused)); }});
    shots.push_back({"settings-rail-attention",
                     [] { return window(SettingsTab::general, shell(Tone::attention)); }});
    shots.push_back({"settings-rail-liquid", [] {
                         return window(SettingsTab::general, shell(Tone::live, MenuGlass::liquid));
                     }});
}

const ShotRegistration registration(&addSettings);

}  // namespace

namespace {

KeyChord chord(uint16_t code, protocol::KeyModifiers modifiers) {
    return {code, modifiers};
}

using protocol::KeyModifiers;

PermissionsPageState permissionsGranted() {
    PermissionsPageState state;
    state.accessibilityGranted = true;
    state.screenRecording = {ScreenRecordingRow::NotAsked{}};
    state.allowedKeys.chords = {chord(0x01, {KeyModifiers::command, KeyModifiers::shift}),
                                chord(0x0B, KeyModifiers::command),
                                chord(0x7B, KeyModifiers::option)};
    return state;
}

PermissionsPageState permissionsAsking() {
    PermissionsPageState state;
    state.accessibilityGranted = false;
    state.screenRecording = {ScreenRecordingRow::Attention{DisplayPanelState::make(
        false, false, display::DisplayPermission::notAsked, true, false, false)}};
    state.keyRequests.pending = chord(0x23, {KeyModifiers::command, KeyModifiers::option});
    return state;
}

// Posting through XTest: on Wayland only X11 programs get the pen; in an X11 session every program
// does, without pressure or tilt.
PermissionsPageState permissionsThroughXTest(probe::PostingReach reach) {
    PermissionsPageState state = permissionsGranted();
    state.accessibilityGranted = reach == probe::PostingReach::noPressure;
    state.inputAccessLimit = InputAccessRow::limit(reach);
    return state;
}

PermissionsPageState permissionsDenied() {
    PermissionsPageState state = permissionsGranted();
    state.screenRecording = {
        ScreenRecordingRow::Attention{DisplayPanelState::screenRecordingOff()}};
    return state;
}

// The list at its limit: 32 chords, Ctrl+Alt and a letter or digit each.
PermissionsPageState permissionsKeysFull() {
    PermissionsPageState state = permissionsGranted();
    state.screenRecording = {ScreenRecordingRow::Allowed{}};
    state.allowedKeys = {};
    for (const auto& key : protocol::MacKeys::all()) {
        if (state.allowedKeys.isFull()) break;
        state.allowedKeys.allow(chord(key.code, {KeyModifiers::command, KeyModifiers::option}));
    }
    return state;
}

PermissionsPageState permissionsAllowed() {
    PermissionsPageState state = permissionsGranted();
    state.screenRecording = {ScreenRecordingRow::Allowed{}};
    state.keyRequests.pending = chord(0x7F, {KeyModifiers::control});
    return state;
}

receiver::TrustedDevice trusted(const char* label, const char* fingerprint, char fill,
                                const char* pairedBy) {
    return {label, fingerprint, std::string(64, fill), false, pairedBy};
}

// The status the page shows through the rules the program runs.
IPadPageState withStatusLine(IPadPageState state) {
    state.companion = CompanionStatus::shown(state.status, true, state.paused, std::nullopt);
    return state;
}

IPadPageState ipadNone() {
    IPadPageState state;
    state.status.usb = receiver::ReceiverStatus::Transport::ready();
    state.status.wifi = receiver::ReceiverStatus::Transport::ready();
    state.status.macFingerprint = "9F3C-1A72-B04E-66D1";
    state.serviceName = "Sam's Workstation";
    return withStatusLine(state);
}

IPadPageState ipadDrawing() {
    IPadPageState state = ipadNone();
    state.status.links = 1;
    state.status.trustedLinks = 1;
    state.status.controller = receiver::ReceiverStatus::Controller{receiver::ReceiverRoute::wifi,
                                                                   "Vellox Sam's iPad", "Soft"};
    state.status.trustedIPads = {
        trusted("Vellox Sam's iPad", "4A1F-22C0-9D3E-71B8", 'a', "Paired by code"),
        trusted("Studio iPad", "C7E2-0B45-5F19-A3D6", 'b', "")};
    return withStatusLine(state);
}

IPadPageState ipadPairing() {
    IPadPageState state = ipadDrawing();
    state.status.pairingCode = "483 920";
    state.status.pairingQR = "stylora://pair?v=1&k=" + std::string(43, 'Q') + "&c=483920";
    state.status.pairingSecondsLeft = 119;
    state.status.pairingAttemptsLeft = 4;
    return state;
}

IPadPageState ipadOffers() {
    IPadPageState state = ipadDrawing();
    state.status.controller.reset();
    state.status.usbDevices = 1;
    state.status.links = 0;
    state.status.trustedLinks = 0;
    state.scope = PairingScope::public_;
    state.serviceName = "Stylora-3F9A1C";
    state.status.cableOffer = trusted("Vellox Kid's iPad", "77D0-E1A9-0C4B-92F3", 'c', "");
    state.status.wifiAllow =
        receiver::WifiAllowQuestion{"Vellox Guest iPad", "4827-1934", std::string(64, 'd')};
    return withStatusLine(state);
}

IPadPageState ipadTrouble() {
    IPadPageState state = ipadDrawing();
    state.paused = true;
    state.status.usb = receiver::ReceiverStatus::Transport::failed("Cannot reach usbmuxd");
    state.status.trustProblem =
        "The trusted-iPad list is damaged. Choose Forget all iPads to start again.";
    state.status.pairingCode = "483 920";
    return withStatusLine(state);
}

// A full disk under the data folder: the code the iPad typed could not be kept, nor a Forget done.
IPadPageState ipadNotSaved() {
    IPadPageState state = ipadDrawing();
    state.status.pairingFailure =
        "Could not pair \"Vellox Kid's iPad\": the trusted-iPad list could not be stored in "
        "/home/sam/.local/share/vellox (no space left on the device). Free some space on its "
        "disk, then choose Pair an iPad and type the new code on the iPad.";
    state.status.forgetFailure =
        "Could not forget \"Studio iPad\": the trusted-iPad list could not be changed in "
        "/home/sam/.local/share/vellox (no space left on the device). Free some space on its "
        "disk, then choose Forget again.";
    return state;
}

// Remove all iPads on a data folder it may not change: every iPad stays, and the page says why.
IPadPageState ipadRemoveAllNotDone() {
    IPadPageState state = ipadDrawing();
    state.status.forgetAllFailure =
        "Could not forget the trusted iPads: the trusted-iPad list could not be changed in "
        "/home/sam/.local/share/vellox (permission denied). Make it a folder of yours that you "
        "can write to, then choose Remove all iPads again.";
    return state;
}

// The data folder put back empty while a code is open: the code stays, and the page says beside
// it that no pairing can be stored there now.
IPadPageState ipadFolderBackEmpty() {
    IPadPageState state = ipadPairing();
    state.status.dataFolderAway =
        "The data folder /home/sam/.local/share/vellox is there again without the trusted-iPad "
        "list and this computer's link identity: no pairing or Forget can be stored in it, and "
        "unless the folder that holds them is put back before Stylora quits, every iPad pairs "
        "again after Stylora starts next.";
    return state;
}

// A start that made a new link identity while the list named iPads: those not yet linked with it
// are said to pair again.
IPadPageState ipadPairAgain() {
    IPadPageState state = ipadNone();
    state.status.trustedIPads = {
        trusted("Vellox Sam's iPad", "4A1F-22C0-9D3E-71B8", 'a', "Paired by code"),
        trusted("Studio iPad", "C7E2-0B45-5F19-A3D6", 'b', "")};
    state.status.mustPairAgain = {"Vellox Sam's iPad", "Studio iPad"};
    return withStatusLine(state);
}

// Wi-Fi listens, but with no Avahi the name is not announced.
IPadPageState ipadUnadvertised() {
    IPadPageState state = ipadDrawing();
    state.status.wifiAdvertisement = "not advertised (Avahi is not running)";
    return state;
}

// The identity as the receiver reports it when its certificate cannot be read.
IPadPageState ipadDamagedIdentity() {
    IPadPageState state = ipadNone();
    state.status.macFingerprint.reset();
    state.status.trustProblem =
        "This computer's link identity is damaged (/home/sam/.local/share/vellox/secrets: "
        "com.merrowfeld.vellox.link.companion-identity certificate). Choose Forget all iPads to "
        "make a new one; every iPad then pairs again.";
    // Wi-Fi cannot start without the identity, and the iPad on the cable cannot prove itself.
    state.status.wifi = receiver::ReceiverStatus::Transport::failed(*state.status.trustProblem);
    state.status.usbDevices = 1;
    state.status.links = 1;
    return withStatusLine(state);
}

// No receiver runs, as the model hands the page its state then: it could not start (a file
// stands where the data folder should be), so the status is the blank one it never replaced.
IPadPageState ipadNotStarted() {
    IPadPageState state;
    state.serviceName = "Sam's Workstation";
    state.startFailure =
        "The data folder /home/sam/.local/share/vellox cannot be used: it is a file, not a "
        "folder. Move that file away, then start Stylora again.";
    state.companion = CompanionStatus::shown(state.status, true, false, state.startFailure);
    return state;
}

// It ran with two iPads paired, and another program took its data folder: the model keeps the
// last status it published, no longer running.
IPadPageState ipadStopped() {
    IPadPageState state = ipadDrawing();
    state.status.running = false;
    state.status.controller.reset();
    state.status.links = 0;
    state.status.trustedLinks = 0;
    state.startFailure =
        "Stylora stopped receiving: tablet-probe (process 4120) is receiving with "
        "/home/sam/.local/share/vellox, which was replaced while Stylora ran. Quit it, then start "
        "Stylora again.";
    state.companion = CompanionStatus::shown(state.status, true, false, state.startFailure, true);
    return state;
}

// Runs what a change left for the next turns of the main loop (reveals, rows that go).
void settle() {
    for (int turn = 0; turn < 4; ++turn) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// `press`: the title of a button to click once the page is made ("Remove all iPads" asks).
SettingsView* ipadWindow(IPadPageState state, std::optional<QString> press = std::nullopt) {
    SettingsPages pages = settingsShotPages();
    pages[SettingsTab::ipad] = [state, press] {
        auto* page = new IPadSection(state, {});
        QAbstractButton* last = nullptr;
        if (press)
            for (auto* b : page->findChildren<QAbstractButton*>())
                if (b->text() == *press) last = b;
        if (last) last->click();
        return page;
    };
    auto look = shell(state.companion.tone);
    look.headline = state.companion.headline;
    return placed(new SettingsView(look, pages, SettingsTab::ipad));
}

SettingsPages pagesWith(PermissionsPageState permissions) {
    SettingsPages pages = settingsShotPages();
    pages[SettingsTab::permissions] = [permissions] {
        return new PermissionsSection(permissions, {});
    };
    return pages;
}

void addPages(ShotList& shots) {
    for (auto [name, state] :
         {std::pair{"asking", permissionsAsking()}, std::pair{"denied", permissionsDenied()},
          std::pair{"allowed", permissionsAllowed()}, std::pair{"keys-full", permissionsKeysFull()},
          std::pair{"x11-programs-only",
                    permissionsThroughXTest(probe::PostingReach::x11ProgramsOnly)},
          std::pair{"no-pressure", permissionsThroughXTest(probe::PostingReach::noPressure)}}) {
        shots.push_back({std::string("settings-permissions-") + name, [state = state] {
                             return placed(new SettingsView(shell(Tone::live), pagesWith(state),
                                                            SettingsTab::permissions));
                         }});
    }
}

// Scrolls the iPad page, once it is laid out, so that the first row it says something in (a
// failure, what the iPads must do) stands a little below the top, as the page shows such a row.
SettingsView* scrolledToRowSoon(SettingsView* view, const char* objectName, const char* text) {
    QTimer::singleShot(0, view, [view, objectName, text] {
        QScrollArea* area = view->scrollArea();
        if (QLayout* layout = area->widget()->layout()) layout->activate();
        QWidget* row = nullptr;
        if (objectName) row = area->widget()->findChild<QWidget*>(QString::fromLatin1(objectName));
        if (!row && text) {
            for (auto* label : area->widget()->findChildren<QLabel*>())
                if (!row && label->text() == QString::fromUtf8(text)) row = label;
        }
        if (!row) return;
        const int y = row->mapTo(area->widget(), QPoint()).y();
        area->verticalScrollBar()->setValue(std::max(0, y - 24));
    });
    return view;
}

void addIPad(ShotList& shots) {
    shots.push_back({"settings-ipad-none", [] { return ipadWindow(ipadNone()); }});
    shots.push_back({"settings-ipad-pairing", [] {
                         auto* view = ipadWindow(ipadPairing());
                         auto state = shell(Tone::live);
                         state.pairingCode = true;
                         view->setState(state);  // scrolls the code into sight
                         return view;
                     }});
    shots.push_back({"settings-ipad-offers", [] {
                         auto* view = ipadWindow(ipadOffers());
                         auto state = shell(Tone::waiting);
                         state.cableOffer = std::string(64, 'c');
                         view->setState(state);
                         return view;
                     }});
    shots.push_back({"settings-ipad-folder-back-empty", [] {
                         auto* view = ipadWindow(ipadFolderBackEmpty());
                         auto state = shell(Tone::live);
                         state.pairingCode = true;
                         view->setState(state);  // scrolls the code into sight
                         return view;
                     }});
    shots.push_back({"settings-ipad-pair-again", [] {
                         // Scrolled to the row that names the iPads.
                         return scrolledToRowSoon(ipadWindow(ipadPairAgain()), nullptr,
                                                  IPadPageTexts::pairAgain);
                     }});
    shots.push_back({"settings-ipad-trouble", [] { return ipadWindow(ipadTrouble()); }});
    shots.push_back(
        {"settings-ipad-damaged-identity", [] { return ipadWindow(ipadDamagedIdentity()); }});
    shots.push_back({"settings-ipad-not-saved", [] {
                         // Scrolled to the rows that say what could not be saved.
                         return scrolledToRowSoon(ipadWindow(ipadNotSaved()), "pairing.failure",
                                                  nullptr);
                     }});
    shots.push_back({"settings-ipad-remove-all-not-done", [] {
                         return scrolledToRowSoon(ipadWindow(ipadRemoveAllNotDone()),
                                                  "pairing.failure", nullptr);
                     }});
    shots.push_back({"settings-ipad-not-advertised", [] {
                         auto* view = ipadWindow(ipadUnadvertised());
                         scrollPageSoon(view);
                         return view;
                     }});
    shots.push_back({"settings-ipad-not-started", [] { return ipadWindow(ipadNotStarted()); }});
    shots.push_back({"settings-ipad-stopped", [] { return ipadWindow(ipadStopped()); }});
    shots.push_back(
        {"settings-ipad-not-paired", [] {
             IPadPageState state = ipadNone();
             state.status.usbDevices = 1;
             state.status.links = 1;
             state.status.pairingFailure =
                 "Could not pair \"Test iPad\": the trusted-iPad list could not be stored in "
                 "/home/sam/.local/share/vellox (no space left on the device). Free some "
                 "space on its disk, then unplug the iPad and plug it in again.";
             return ipadWindow(withStatusLine(state));
         }});
    shots.push_back({"settings-ipad-routes-off", [] {
                         IPadPageState state = ipadNone();
                         state.status.usb = receiver::ReceiverStatus::Transport::off();
                         state.status.wifi = receiver::ReceiverStatus::Transport::off();
                         state.useUSB = false;
                         state.useWiFi = false;
                         return ipadWindow(withStatusLine(state));
                     }});
    shots.push_back({"settings-ipad-bottom", [] {
                         auto* view = ipadWindow(ipadDrawing(), QStringLiteral("Remove all iPads"));
                         // Once shown and laid out.
                         scrollPageSoon(view);
                         return view;
                     }});
}

// The window at the least size it may be made on the pictures' screen (bounded by its room): the
// pages scroll, the rail's cells close up, nothing runs off the side.
void addLeast(ShotList& shots) {
    auto least = [](SettingsView* view) {
        placed(view);
        view->resize(view->minimumSize());
        return view;
    };
    shots.push_back({"settings-least-ipad-offers", [least] {
                         auto* view = least(ipadWindow(ipadOffers()));
                         auto state = shell(Tone::waiting);
                         state.cableOffer = std::string(64, 'c');
                         view->setState(state);
                         return view;
                     }});
    // A damaged identity on the least window: why nothing pairs, with Forget all iPads, leads
    // what is in sight; the Wi-Fi row points to it.
    shots.push_back({"settings-least-ipad-damaged-identity",
                     [least] { return least(ipadWindow(ipadDamagedIdentity())); }});
    shots.push_back({"settings-least-permissions-asking", [least] {
                         return least(new SettingsView(shell(Tone::live),
                                                       pagesWith(permissionsAsking()),
                                                       SettingsTab::permissions));
                     }});
    shots.push_back({"settings-least-general", [least] {
                         return least(new SettingsView(shell(Tone::live), settingsShotPages(),
                                                       SettingsTab::general));
                     }});
    // On a 1024 x 600 screen at 1.5, whatever screen the other pictures are for, as the program
    // places it: the rail scrolls, fading where it goes on; one trusted iPad asked about at the
    // bottom of the page, the question under the note it would squeeze; and the rail at its end.
    auto onSmallScaled = [](SettingsView* view) { return placed(view, ShotScreen::small(1.5)); };
    shots.push_back({"settings-1024x600-1.5-remove-one", [onSmallScaled] {
                         IPadPageState state = ipadDrawing();
                         state.status.trustedIPads.resize(1);
                         auto* view =
                             onSmallScaled(ipadWindow(state, QStringLiteral("Remove all iPads")));
                         scrollPageSoon(view);
                         return view;
                     }});
    shots.push_back({"settings-1024x600-1.5-rail-end", [onSmallScaled] {
                         auto* view = onSmallScaled(new SettingsView(
                             shell(Tone::live), settingsShotPages(), SettingsTab::about));
                         QTimer::singleShot(0, view, [view] {
                             QScrollBar* bar = view->railArea()->verticalScrollBar();
                             bar->setValue(bar->maximum());
                         });
                         return view;
                     }});
    // Space on "Remove all iPads" from the keyboard: the question opens with the focus on its
    // Cancel, which Escape presses too.
    shots.push_back(
        {"focus-settings-ipad-remove-all-asks", [] {
             auto* view = ipadWindow(ipadDrawing());
             QTimer::singleShot(0, view, [view] {
                 QApplication::setActiveWindow(view);
                 QScrollBar* bar = view->scrollArea()->verticalScrollBar();
                 bar->setValue(bar->maximum());
                 for (auto* b : view->page()->findChildren<QAbstractButton*>())
                     if (b->text() == QStringLiteral("Remove all iPads")) {
                         b->setFocus(Qt::TabFocusReason);
                         QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
                         QApplication::sendEvent(b, &space);
                         QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
                         QApplication::sendEvent(b, &up);
                         break;
                     }
             });
             return view;
         }});
    // What the receiver says while the page is shown, from the keyboard: the row comes into sight
    // as it is said, with the control the user is at where both fit, else with the focus on its
    // words. Remove all iPads on a data folder it may not change (the question answered with
    // Remove, the focus back on the button); the data folder gone while a code is open and an
    // iPad on the cable asks (the question holds the focus).
    shots.push_back({"focus-settings-ipad-remove-all-not-done", [] {
                         auto* view = ipadWindow(ipadDrawing());
                         QTimer::singleShot(0, view, [view] {
                             QApplication::setActiveWindow(view);
                             auto* page = dynamic_cast<IPadSection*>(view->page());
                             if (!page) return;
                             for (auto* b : page->findChildren<QAbstractButton*>())
                                 if (b->text() == QStringLiteral("Remove all iPads"))
                                     giveFocus(b, true);
                             settle();
                             page->setState(ipadRemoveAllNotDone());
                             settle();
                         });
                         return view;
                     }});
    shots.push_back({"focus-settings-ipad-folder-away-asked", [] {
                         auto* view = ipadWindow(ipadPairing());
                         auto look = shell(Tone::live);
                         look.pairingCode = true;
                         view->setState(look);
                         QTimer::singleShot(0, view, [view, look]() mutable {
                             QApplication::setActiveWindow(view);
                             // The code is brought into sight as the window opens.
                             settle();
                             auto* page = dynamic_cast<IPadSection*>(view->page());
                             if (!page) return;
                             giveFocus(view->rail()->item(SettingsTab::ipad), true);
                             IPadPageState state = ipadPairing();
                             state.status.cableOffer =
                                 trusted("Vellox Kid's iPad", "77D0-E1A9-0C4B-92F3", 'c', "");
                             page->setState(state);
                             look.cableOffer = state.status.cableOffer->fingerprintHex;
                             view->setState(look);
                             settle();
                             state.status.dataFolderAway =
                                 ipadFolderBackEmpty().status.dataFolderAway;
                             page->setState(state);
                             settle();
                         });
                         return view;
                     }});
    // Pair pressed from the keys with the data folder away: the code comes into sight, and the
    // focus goes on to the words on the folder, said beside the code where its row does not fit.
    shots.push_back({"focus-settings-ipad-folder-away-pair", [] {
                         IPadPageState state = ipadFolderBackEmpty();
                         state.status.pairingCode.reset();
                         state.status.pairingQR.reset();
                         state.status.pairingSecondsLeft.reset();
                         state.status.pairingAttemptsLeft.reset();
                         auto* view = ipadWindow(state);
                         QTimer::singleShot(0, view, [view, state]() mutable {
                             QApplication::setActiveWindow(view);
                             settle();
                             auto* page = dynamic_cast<IPadSection*>(view->page());
                             if (!page) return;
                             for (auto* b : page->findChildren<QAbstractButton*>())
                                 if (b->text() == QStringLiteral("Pair")) giveFocus(b, true);
                             settle();
                             const IPadPageState open = ipadFolderBackEmpty();
                             page->setState(open);
                             auto look = shell(Tone::live);
                             look.pairingCode = true;
                             view->setState(look);
                             settle();
                         });
                         return view;
                     }});
    // The rail from the keyboard: Down on the iPad item turns to Permissions, the ring with it.
    shots.push_back({"focus-settings-rail-arrow", [] {
                         auto* view = placed(new SettingsView(
                             shell(Tone::live), settingsShotPages(), SettingsTab::ipad));
                         QTimer::singleShot(0, view, [view] {
                             QApplication::setActiveWindow(view);
                             auto* item = view->rail()->item(SettingsTab::ipad);
                             item->clearFocus();
                             item->setFocus(Qt::TabFocusReason);
                             QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
                             QApplication::sendEvent(item, &down);
                             // The new page shows itself on the next turn of the loop, and is laid
                             // out in its scroll area on the one after.
                             QApplication::processEvents();
                             QApplication::processEvents();
                         });
                         return view;
                     }});
}

const ShotRegistration pagesRegistration(&addPages);
const ShotRegistration ipadRegistration(&addIPad);
const ShotRegistration leastRegistration(&addLeast);

}  // namespace

SettingsView* settingsWindowWith(SettingsTab tab, QWidget* page, MenuGlass glass) {
    SettingsPages pages = settingsShotPages();
    // The page is the caller's, given once: a later visit to the tab shows the placeholder.
    pages[tab] = [page = QPointer<QWidget>(page)]() mutable -> QWidget* {
        QWidget* given = page;
        page = nullptr;
        return given;
    };
    return placed(new SettingsView(shell(Tone::live, glass), pages, tab));
}

void scrollPageSoon(SettingsView* view, QWidget* to) {
    QTimer::singleShot(0, view, [view, to = QPointer<QWidget>(to)] {
        QScrollArea* area = view->scrollArea();
        if (QLayout* layout = area->widget()->layout()) layout->activate();
        QScrollBar* bar = area->verticalScrollBar();
        bar->setValue(to ? to->mapTo(area->widget(), QPoint()).y() : bar->maximum());
    });
}

SettingsPages settingsShotPages() {
    SettingsPages pages;
    pages[SettingsTab::ipad] = [] { return new IPadSection(ipadDrawing(), {}); };
    pages[SettingsTab::permissions] = [] {
        return new PermissionsSection(permissionsGranted(), {});
    };
    pages[SettingsTab::general] = [] {
        return new GeneralSection(GeneralModel{
            [] { return MenuGlass::solid; }, [] { return LoginItemState{}; }, {}, {}, {}, {}});
    };
    pages[SettingsTab::about] = [] { return new AboutSection({}, BuildInfo{"1.4", "27"}); };
    return pages;
}

}  // namespace vellox::screenshots
