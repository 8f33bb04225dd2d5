// The tray mark, the pulse chip, the Wi-Fi allow row, the pairing code view and the menu panel
// in the states a user meets.

#include "CompanionUI/MacPulseChip.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/PairingCodeView.h"
#include "CompanionUI/WifiAllowRow.h"
#include "TabletProtocol/MacKeys.h"
#include "tools/screenshots/Shots.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vellox::screenshots {

namespace {

using namespace companion;
using Tone = CompanionStatus::Tone;

// The caller picks the grade; it is not worked out from `ms`, so the two have to be kept in
// agreement by hand. With nullopt the reading still has a route and a grade but no figure, which
// is how the chip without a number is made.
link::LinkQualityReading wifiReading(std::optional<int> ms, link::LinkGrade grade) {
    link::LinkQualityReading reading;
    reading.route = link::LinkQualityRoute::wifi;
    reading.grade = grade;
    reading.basis = link::LinkQualityReading::Basis::ping;
    reading.displayMs = ms;
    return reading;
}

// Stacks four chips, for the cable, 14 ms, no figure and 212 ms under the pointer, over a row of
// three tray marks. The layouts make `box` the owner of all of them, so deleting it frees the lot.
QWidget* chips() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setSpacing(10);
    column->addWidget(new MacPulseChip(PulseChip(link::LinkQualityReading::cable()), {}));
    column->addWidget(new MacPulseChip(PulseChip(wifiReading(14, link::LinkGrade::good)), {}));
    column->addWidget(
        new MacPulseChip(PulseChip(wifiReading(std::nullopt, link::LinkGrade::fair)), {}));
    auto* hovered = new MacPulseChip(PulseChip(wifiReading(212, link::LinkGrade::poor)), {});
    // No pointer moves while pictures are taken, so the hover is faked with an enter event.
    // sendEvent delivers it before returning and takes no ownership, which is why an event on the
    // stack will do.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(hovered, &enter);
    column->addWidget(hovered);
    auto* marks = new QWidget;
    auto* row = new QHBoxLayout(marks);
    for (int height : {18, 22, 36}) {
        auto* mark = new QLabel;
        QPixmap image = menuBarMarkImage(height);
        // The tray tints the mask; shown here in the text colour on the dark backdrop.
        QPixmap tinted(image.size());
        // A new pixmap starts with undefined pixels. It has to be cleared first, because the tint
        // below goes by the alpha already there and stray pixels would come out coloured.
        tinted.fill(Qt::transparent);
        QPainter painter(&tinted);
        painter.drawPixmap(0, 0, image);
        // SourceIn keeps the fill only as far as the pixels beneath are opaque: a clear pixel
        // stays clear, and one at half alpha gets the text colour at half alpha. The mark must
        // therefore be drawn before this mode is set.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), qcolor(MacPalette::text));
        // Painting has to end before the label takes the pixmap, because the painter still holds
        // it until then.
        painter.end();
        mark->setPixmap(tinted);
        row->addWidget(mark);
    }
    row->addStretch(1);
    column->addWidget(marks);
    return box;
}

// Both the single allow row and the attention panel use this question, so the two pictures show
// the same request.
receiver::WifiAllowQuestion question() {
    return {"Vellox Sam's iPad", "4827-1934", std::string(64, 'a')};
}

// The receiver as the program sees it: both routes listening, nothing connected.
receiver::ReceiverStatus listening() {
    // Many of the states below begin as a copy of this status and change a few fields, so an edit
    // here shows in all of their pictures.
    receiver::ReceiverStatus r;
    r.running = true;
    r.usb = receiver::ReceiverStatus::Transport::ready();
    r.wifi = receiver::ReceiverStatus::Transport::ready();
    return r;
}

// Builds on listening(), so both routes stay ready. The one link is counted in `links` and again
// in `trustedLinks`; states with a linked but unpaired iPad raise only the first.
receiver::ReceiverStatus drawing() {
    receiver::ReceiverStatus r = listening();
    r.links = 1;
    r.trustedLinks = 1;
    r.controller = receiver::ReceiverStatus::Controller{
        receiver::ReceiverRoute::wifi, std::string("Sam's iPad"), std::string("Soft")};
    r.pen = receiver::ReceiverStatus::Pen::touching;
    r.linkQuality = wifiReading(14, link::LinkGrade::good);
    r.packets = 12840;
    receiver::ReceiverStatus::Mapping mapping;
    mapping.mode = mapping::MappingMode::mouse;
    mapping.gain = 1.5;
    r.mapping = mapping;
    return r;
}

}  // namespace

// This and drawingStatus() sit outside the unnamed namespace to have external linkage, so other
// shot sources can show the very same receiver states.
receiver::ReceiverStatus listeningStatus() {
    return listening();
}

receiver::ReceiverStatus drawingStatus() {
    return drawing();
}

namespace {

// Gives 40 rates without any randomness, so the graph is the same on each run: 12 zeros, then
// values from 120 to 210. For i = 12, 444 % 11 is 4, giving 120 + 90 * 4 / 10.0 = 156; for i = 13
// the remainder is 8, giving 192. Dividing by 10.0 rather than 10 keeps the fractions out of
// integer division.
std::vector<double> busyRates() {
    std::vector<double> rates;
    for (int i = 0; i < 40; ++i)
        rates.push_back(i < 12 ? 0 : 120 + 90 * ((i * 37) % 11) / 10.0);
    return rates;
}

// Every panel state goes through the rules the program runs: the status line, the rows and the
// Display row are worked out from a receiver status, never typed in here.
MenuPanelState made(const receiver::ReceiverStatus& r, std::vector<double> rates = {},
                    bool accessibility = true, bool paused = false,
                    DisplayPanelState display = DisplayPanelState::hidden(),
                    std::optional<std::string> noReceiver = std::nullopt) {
    // The 3 and the solid glass are the same for every state made here. A shot that needs
    // something this call does not take changes the returned state afterwards, and must then also
    // renew whatever was worked out from the old value, as the start failure states do with their
    // status line.
    return MenuPanelState::make(r, rates, accessibility, paused, 3, MenuGlass::solid, display,
                                std::move(noReceiver));
}

MenuPanelState waiting() {
    return made(listening());
}

// Each call builds a new state, so the shots that take this one and change its glass, key request
// or display row do not affect each other.
MenuPanelState live() {
    return made(drawing(), busyRates(), true, false,
                DisplayPanelState::make(true, true, display::DisplayPermission::granted, false,
                                        false, false));
}

// Piles up things that want an answer: an open Wi-Fi question, input access off and a display
// permission not yet asked for. The short screen shot reuses it because it brings many rows.
MenuPanelState attention() {
    receiver::ReceiverStatus r = listening();
    r.wifiAllow = question();
    return made(r, {}, false, false,
                DisplayPanelState::make(false, false, display::DisplayPermission::notAsked, true,
                                        false, false));
}

MenuPanelState paused() {
    // Starts from the drawing status, so the 14 ms reading has to be taken out or it would carry
    // over into the paused picture. The five zeros give a short, flat rate history instead of an
    // empty one.
    receiver::ReceiverStatus r = drawing();
    r.linkQuality.reset();
    r.versionGap = receiver::ReceiverStatus::VersionGap::iPadOlder;
    return made(r, std::vector<double>(5, 0.0), true, true,
                DisplayPanelState::make(false, false, display::DisplayPermission::granted, false,
                                        true, false));
}

// The states a user meets less often, each from its receiver status.
std::vector<std::pair<std::string, std::function<MenuPanelState()>>> moreStates() {
    using R = receiver::ReceiverStatus;
    // Each entry pairs a shot's name with a function that builds its state. Nothing is built until
    // that function is called, so making this list is cheap and needs no widgets.
    return {
        {"panel-stuck-click",
         [] {
             R r = drawing();
             r.attention = R::Attention{R::Attention::StillHeld{true, ""}};
             return made(r, busyRates());
         }},
        {"panel-stuck-keys",
         [] {
             R r = drawing();
             // The key names come from the protocol's own naming function, so the picture follows
             // any change to it. The flag is false here and true for the stuck click above.
             r.attention = R::Attention{
                 R::Attention::StillHeld{false, vellox::protocol::MacKeys::linuxModifierNames(
                                                    vellox::protocol::KeyModifiers::shift |
                                                    vellox::protocol::KeyModifiers::command)}};
             return made(r, busyRates());
         }},
        {"panel-update-needed",
         [] {
             R r = listening();
             r.usbDevices = 1;
             r.versionGap = R::VersionGap::macOlder;
             return made(r);
         }},
        {"panel-cant-listen",
         [] {
             // Starts from a fresh status instead of listening(), since both routes are replaced.
             // `running` stays true: the receiver itself is up although neither of its routes
             // works.
             R r;
             r.running = true;
             r.usb = R::Transport::failed("usbmuxd is not running");
             r.wifi = R::Transport::failed("Port 47800 is in use");
             return made(r);
         }},
        {"panel-no-route-on",
         [] {
             // Neither route is set, so both keep what a fresh status gives them. That separates
             // this state from the one above, where both were tried and failed.
             R r;
             r.running = true;
             return made(r);
         }},
        {"panel-needs-access", [] { return made(listening(), {}, false); }},
        {"panel-x11-programs-only",
         [] {
             // The limit is put on the finished state because made() has no parameter for it.
             // Input access is passed as false here and as true in the next entry, so the two
             // limits are shown with access off and on.
             MenuPanelState s = made(drawing(), busyRates(), false);
             s.inputAccessLimit = InputAccessRow::limit(probe::PostingReach::x11ProgramsOnly);
             return s;
         }},
        {"panel-no-pressure",
         [] {
             MenuPanelState s = made(drawing(), busyRates(), true);
             s.inputAccessLimit = InputAccessRow::limit(probe::PostingReach::noPressure);
             return s;
         }},
        {"panel-ipad-on-cable",
         [] {
             R r = listening();
             r.usbDevices = 1;
             return made(r);
         }},
        {"panel-starting",
         [] {
             R r;
             r.running = true;
             r.usb = R::Transport::starting();
             r.wifi = R::Transport::starting();
             return made(r);
         }},
        {"panel-failed-route",
         [] {
             R r = listening();
             r.wifi = R::Transport::failed("No network interface is up");
             return made(r);
         }},
        {"panel-paused-waiting", [] { return made(listening(), {}, true, true); }},
        // An iPad on the cable this computer has not paired, while another one is paired: it
        // waits to be allowed with the cable code, and nothing says connected.
        {"panel-cable-offer",
         [] {
             R r = listening();
             r.macFingerprintHex = std::string(64, 'a');
             r.usbDevices = 1;
             // Only `links` is raised and `trustedLinks` is left alone: the iPad has a link but no
             // trust. The paired and the offered iPad carry different fingerprints, 'b' and 'c',
             // so they count as two devices.
             r.links = 1;
             r.trustedIPads = {receiver::TrustedDevice{"Studio iPad", "C7E2-0B45-5F19-A3D6",
                                                       std::string(64, 'b'), true, "USB cable"}};
             r.cableOffer = receiver::TrustedDevice{"Vellox Kid's iPad", "77D0-E1A9-0C4B-92F3",
                                                    std::string(64, 'c'), true, ""};
             return made(r);
         }},
        // The iPad on the cable is refused and Wi-Fi failed, both for the damaged identity: the
        // problem and its way out lead, and nothing waits for an iPad.
        {"panel-damaged-identity",
         [] {
             R r = listening();
             r.trustProblem =
                 "This computer's link identity is damaged (/home/sam/.local/share/vellox/"
                 "secrets: com.merrowfeld.vellox.link.companion-identity certificate). Choose "
                 "Forget all iPads to make a new one; every iPad then pairs again.";
             r.usbDevices = 1;
             r.links = 1;
             // Reuses the text set above, so the Wi-Fi row and the trust problem are word for word
             // the same. `trustProblem` must be filled before this line, because it is
             // dereferenced here.
             r.wifi = R::Transport::failed(*r.trustProblem);
             return made(r);
         }},
        // Forget all iPads, offered for a damaged list, could not change it: said beside it.
        {"panel-damaged-list-not-forgotten",
         [] {
             R r = listening();
             r.trustProblem =
                 "The trusted-iPad list is damaged. Choose Forget all iPads to start again.";
             r.forgetAllFailure =
                 "Could not forget the trusted iPads: the trusted-iPad list could not be changed "
                 "in /home/sam/.local/share/vellox (permission denied). Make it a folder of yours "
                 "that you can write to, then choose Forget all iPads again.";
             r.wifi = R::Transport::failed(*r.trustProblem);
             return made(r);
         }},
        // The data folder put back empty under a drawing iPad: no pairing can be stored there
        // now, said as a row of its own while the pen draws on.
        {"panel-folder-back-empty",
         [] {
             R r = drawing();
             r.dataFolderAway =
                 "The data folder /home/sam/.local/share/vellox is there again without the "
                 "trusted-iPad list and this computer's link identity: no pairing or Forget can be "
                 "stored in it, and unless the folder that holds them is put back before Stylora "
                 "quits, every iPad pairs again after Stylora starts next.";
             return made(r, busyRates());
         }},
        {"panel-pair-again",
         [] {
             R r = listening();
             r.trustedIPads = {receiver::TrustedDevice{"Studio iPad", "C7E2-0B45-5F19-A3D6",
                                                       std::string(64, 'b'), true, "USB cable"}};
             // This list holds plain names, so the entry has to be spelled exactly like the name
             // in `trustedIPads` to mean the same iPad.
             r.mustPairAgain = {"Studio iPad"};
             return made(r);
         }},
        {"panel-typing-refused-settings-unsaved",
         [] {
             R r = drawing();
             r.typingRefused = "this session does not report whether its screen is locked "
                               "(logind does not say)";
             // The two problems enter by different ways: the refused typing is part of the
             // receiver status and goes through made(), while the unsaved settings belong to the
             // panel state and are added afterwards.
             auto s = made(r, busyRates());
             s.settingsUnsaved = "write the settings: No space left on device";
             return s;
         }},
        // Trusted and linked, the Pencil not yet used: the iPad by its name, as the lists say it.
        {"panel-paired-ipad-linked",
         [] {
             R r = listening();
             r.links = 1;
             // Both counts are 1, but no controller or pen is set, which is what sets this state
             // apart from drawing().
             r.trustedLinks = 1;
             r.trustedIPads = {receiver::TrustedDevice{"Test iPad", "C7E2-0B45-5F19-A3D6",
                                                       std::string(64, 'b'), false,
                                                       "Allow on Wi-Fi"}};
             return made(r);
         }},
        {"panel-paired-ipad-unplugged",
         [] {
             R r = listening();
             r.trustedIPads = {receiver::TrustedDevice{"Studio iPad", "C7E2-0B45-5F19-A3D6",
                                                       std::string(64, 'b'), true, "USB cable"}};
             return made(r);
         }},
        // Input access is off too, but its Allow would make nothing draw: only why shows.
        {"panel-receiver-did-not-start",
         [] {
             auto s = made(R::blank(), {}, false);
             s.startFailure = "The data folder /home/sam/.local/share/vellox cannot be used: it "
                              "is a file, not a folder. Move that file away, then start Stylora "
                              "again.";
             // made() worked out the status line before the start failure was known, so it is
             // worked out again with the failure. The first three values must match those given to
             // made(): blank status, no input access, not paused.
             s.status = CompanionStatus::shown(R::blank(), false, false, s.startFailure);
             return s;
         }},
        // It ran, and another program took its data folder: it says it stopped.
        {"panel-receiver-stopped",
         [] {
             R r = listening();
             // The routes keep the ready state from listening() and only `running` is turned off,
             // as in a receiver that had been working. The extra true in the status call below
             // marks that it stopped, as opposed to never having started.
             r.running = false;
             auto s = made(r);
             s.startFailure = "Stylora stopped receiving: tablet-probe (process 4120) is "
                              "receiving with /home/sam/.local/share/vellox, which was replaced "
                              "while Stylora ran. Quit it, then start Stylora again.";
             s.status = CompanionStatus::shown(r, true, false, s.startFailure, true);
             return s;
         }},
        // A yes whose pairing the trusted-iPad list could not keep (its disk is full).
        {"panel-not-paired",
         [] {
             R r = listening();
             r.usbDevices = 1;
             r.links = 1;
             r.pairingFailure = "Could not pair \"Test iPad\": the trusted-iPad list could not "
                                "be stored in /home/sam/.local/share/vellox (no space left on "
                                "the device). Free some space on its disk, then unplug the "
                                "iPad and plug it in again.";
             return made(r);
         }},
        {"panel-no-receiver",
         [] {
             // The reason is made()'s last parameter, so the defaults before it are written out
             // unchanged.
             return made(R::blank(), {}, true, false, DisplayPanelState::hidden(),
                         std::string("The tablet receiver is not running: /dev/uinput is not "
                                     "writable."));
         }},
    };
}

// The panel as it drops down from the tray on the pictures' screen: as tall as its rows where the
// work area has room, its rows scrolling where it has none. `limit`: a shorter room of the shot's
// own (a screen too short for the panel).
QWidget* panel(MenuPanelState state, std::optional<int> limit = std::nullopt) {
    const QRect area = shotScreen().workArea;
    // `room` is the tallest panel the work area allows. The shot's own limit can only lower it:
    // with a room of 800, a limit of 420 gives 420, one of 900 gives 800, and none gives 800. The
    // picture keeps the full room in each case, so a shortened panel is seen against the same
    // space as the others.
    const int room = MenuPanelView::heightLimitOn(area, std::nullopt);
    auto* view = new MenuPanelView(state, {});
    view->setHeightLimit(std::min(limit.value_or(room), room));
    return withRoom(view, QSize(area.width(), room), shotScreen().scale);
}

void addPanel(ShotList& shots) {
    shots.push_back({"panel-chip-and-mark", [] { return onSurface(chips(), 0); }});
    shots.push_back(
        {"wifi-allow-row", [] { return onSurface(new WifiAllowRow(question(), {}), 340); }});
    // The digits after `c=` in the link repeat the code shown as text, without its space. Change
    // both together, or the picture shows two different codes.
    shots.push_back({"pairing-code", [] {
                         return onSurface(new PairingCodeView("483 920",
                                                              std::string("stylora://pair?v=1&k=") +
                                                                  std::string(43, 'Q') +
                                                                  "&c=483920",
                                                              std::nullopt),
                                          600);
                     }});
    shots.push_back({"pairing-code-attempts", [] {
                         return onSurface(
                             new PairingCodeView("483 920", std::string("stylora://pair?v=1"), 4),
                             600);
                     }});
    shots.push_back({"pairing-code-no-qr", [] {
                         return onSurface(new PairingCodeView("483 920", std::nullopt, 1), 600);
                     }});
    shots.push_back({"panel-waiting", [] { return panel(waiting()); }});
    shots.push_back({"panel-live", [] { return panel(live()); }});
    shots.push_back({"panel-attention", [] { return panel(attention()); }});
    shots.push_back({"panel-paused", [] { return panel(paused()); }});
    shots.push_back({"panel-live-liquid", [] {
                         auto s = live();
                         s.glass = MenuGlass::liquid;
                         return panel(s);
                     }});
    shots.push_back({"panel-key-request", [] {
                         auto s = live();
                         s.keyRequest = protocol::KeyChord{0x0B, protocol::KeyModifiers::command};
                         return panel(s);
                     }});
    // The subtitle that make() worked out is removed afterwards, so this picture shows the display
    // row without one.
    shots.push_back({"panel-display-starting", [] {
                         auto s = live();
                         s.display = DisplayPanelState::make(
                             true, false, display::DisplayPermission::granted, false, false, true);
                         s.display.subtitle.reset();
                         return panel(s);
                     }});
    shots.push_back({"panel-display-denied", [] {
                         auto s = waiting();
                         s.display = DisplayPanelState::make(
                             false, false, display::DisplayPermission::denied, true, false, false);
                         return panel(s);
                     }});
    // Adds a key request to the already crowded attention state and limits the height to 420, so
    // that the rows have to scroll.
    shots.push_back({"panel-short-screen", [] {
                         auto s = attention();
                         s.keyRequest = protocol::KeyChord{0x0B, protocol::KeyModifiers::command};
                         return panel(s, 420);
                     }});
    // The list is a temporary that is gone after the loop, while the shots run later, so each
    // lambda keeps its own copy of the builder. A capture by reference would dangle.
    for (auto& [name, state] : moreStates())
        shots.push_back({name, [state = state] { return panel(state()); }});
}

// Constructed during static initialisation, before main has made a QApplication. That is why
// addPanel() creates no widget itself and leaves it to the lambdas.
const ShotRegistration registration(&addPanel);

}  // namespace

}  // namespace vellox::screenshots
