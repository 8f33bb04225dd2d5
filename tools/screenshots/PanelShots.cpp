// The tray mark, the pulse chip, the Wi-Fi allow row, the pairing code view and the menu panel
// in the states a user meets.

#include "CompanionUI/MacPulseChip.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/PairingCodeView.h"
#include "CompanionUI/WifiAllowRow.h"
#include "tools/screenshots/Shots.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vellox::screenshots {

namespace {

using namespace companion;
using Tone = CompanionStatus::Tone;

link::LinkQualityReading wifiReading(std::optional<int> ms, link::LinkGrade grade) {
    link::LinkQualityReading reading;
    reading.route = link::LinkQualityRoute::wifi;
    reading.grade = grade;
    reading.basis = link::LinkQualityReading::Basis::ping;
    reading.displayMs = ms;
    return reading;
}

QWidget* chips() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setSpacing(10);
    column->addWidget(new MacPulseChip(PulseChip(link::LinkQualityReading::cable()), {}));
    column->addWidget(new MacPulseChip(PulseChip(wifiReading(14, link::LinkGrade::good)), {}));
    column->addWidget(
        new MacPulseChip(PulseChip(wifiReading(std::nullopt, link::LinkGrade::fair)), {}));
    auto* hovered = new MacPulseChip(PulseChip(wifiReading(212, link::LinkGrade::poor)), {});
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
        tinted.fill(Qt::transparent);
        QPainter painter(&tinted);
        painter.drawPixmap(0, 0, image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), qcolor(MacPalette::text));
        painter.end();
        mark->setPixmap(tinted);
        row->addWidget(mark);
    }
    row->addStretch(1);
    column->addWidget(marks);
    return box;
}

receiver::WifiAllowQuestion question() {
    return {"Vellox Sam's iPad", "4827-1934", std::string(64, 'a')};
}

MenuPanelState waiting() {
    MenuPanelState s;
    s.status.headline = "Waiting for an iPad";
    s.status.tone = Tone::waiting;
    s.status.device = "No iPad connected";
    s.status.detail = "Open Stylora on the iPad. It finds this Mac by cable or Wi-Fi.";
    return s;
}

MenuPanelState live() {
    MenuPanelState s;
    s.status.headline = "Drawing over Wi-Fi";
    s.status.tone = Tone::live;
    s.status.device = "Sam's iPad";
    s.status.detail = "Wi-Fi · touching";
    s.status.pressure = "Soft";
    s.linkQuality = wifiReading(14, link::LinkGrade::good);
    s.packets = 12840;
    for (int i = 0; i < 40; ++i)
        s.rates.push_back(i < 12 ? 0 : 120 + 90 * ((i * 37) % 11) / 10.0);
    s.appKeys = 3;
    receiver::ReceiverStatus::Mapping mapping;
    mapping.mode = mapping::MappingMode::mouse;
    mapping.gain = 1.5;
    s.mapping = mapping;
    s.display = DisplayPanelState::make(true, true, display::DisplayPermission::granted, false,
                                        false, false);
    return s;
}

MenuPanelState attention() {
    MenuPanelState s = waiting();
    s.status.headline = "Accessibility is off";
    s.status.tone = Tone::attention;
    s.accessibilityGranted = false;
    s.wifiAllow = question();
    s.display = DisplayPanelState::make(false, false, display::DisplayPermission::notAsked, true,
                                        false, false);
    return s;
}

MenuPanelState paused() {
    MenuPanelState s = live();
    s.status.headline = "Paused";
    s.status.tone = Tone::paused;
    s.status.detail = "Input paused";
    s.paused = true;
    s.linkQuality.reset();
    s.rates.assign(5, 0.0);
    s.display = DisplayPanelState::make(false, false, display::DisplayPermission::granted, false,
                                        true, false);
    s.versionNotice = "The iPad needs a Stylora update for this Mac";
    s.noReceiverReason = "The tablet receiver is not running: /dev/uinput is not writable.";
    return s;
}

QWidget* panel(MenuPanelState state) {
    return new MenuPanelView(state, {});
}

void addPanel(ShotList& shots) {
    shots.push_back({"panel-chip-and-mark", [] { return onSurface(chips(), 0); }});
    shots.push_back(
        {"wifi-allow-row", [] { return onSurface(new WifiAllowRow(question(), {}), 340); }});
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
                         s.keyRequest =
                             protocol::KeyChord{0x0B, protocol::KeyModifiers::command};
                         return panel(s);
                     }});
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
}

const ShotRegistration registration(&addPanel);

}  // namespace

}  // namespace vellox::screenshots
