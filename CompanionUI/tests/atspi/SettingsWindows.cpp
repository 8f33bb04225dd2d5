// The settings window and the menu panel, shown on the X server of DISPLAY for the AT-SPI test
// to read. With "--fit FILE" it places the settings window as the program does, writes the
// window's frame and the screen's work area (logical pixels: x y width height, twice) to FILE
// and quits.

#include "CompanionUI/IPadSection.h"
#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/SettingsView.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

using namespace vellox::companion;

namespace {

IPadPageState cablePage() {
    IPadPageState state;
    state.status.usb = vellox::receiver::ReceiverStatus::Transport::ready();
    state.status.wifi = vellox::receiver::ReceiverStatus::Transport::ready();
    state.status.usbDevices = 1;
    state.status.macFingerprint = "1A2B-3C4D-5E6F-7A8B";
    state.status.trustedIPads.push_back(
        {"Mina's iPad", "AAAA-BBBB-CCCC-DDDD", std::string(64, 'a'), true, "Paired by cable"});
    state.serviceName = "desk";
    return state;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KitSettingsWindows"));
    // Still pictures: a window busy drawing frames answers the bus slowly.
    KitAnimator::setPolicy(MotionPolicy::stillFrames());

    QWidget frame;
    frame.setWindowTitle(QStringLiteral("Stylora Settings"));
    setKitRole(&frame, KitRole::window);
    auto* box = new QVBoxLayout(&frame);
    box->setContentsMargins(0, 0, 0, 0);
    SettingsPages pages;
    pages[SettingsTab::ipad] = [] { return new IPadSection(cablePage(), {}); };
    SettingsShellState shell;
    shell.tone = CompanionStatus::Tone::waiting;
    shell.headline = "Waiting";
    auto* view = new SettingsView(shell, std::move(pages), SettingsTab::ipad);
    box->addWidget(view);
    view->placeWindow(&frame);
    frame.show();

    if (argc == 3 && std::strcmp(argv[1], "--fit") == 0) {
        const QString out = QString::fromLocal8Bit(argv[2]);
        QTimer::singleShot(500, &frame, [&frame, out] {
            const QRect f = frame.frameGeometry();
            const QRect a = frame.screen()->availableGeometry();
            QFile file(out);
            if (file.open(QIODevice::WriteOnly))
                file.write(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                               .arg(f.x())
                               .arg(f.y())
                               .arg(f.width())
                               .arg(f.height())
                               .arg(a.x())
                               .arg(a.y())
                               .arg(a.width())
                               .arg(a.height())
                               .toUtf8());
            QApplication::quit();
        });
        return QApplication::exec();
    }

    MenuPanelState panelState;
    panelState.accessibilityGranted = false;
    MenuPanelView panel(panelState, {});
    panel.move(0, 0);
    panel.show();
    return QApplication::exec();
}
