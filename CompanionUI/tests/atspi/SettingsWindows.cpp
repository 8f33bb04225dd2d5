// The settings window and the menu panel, shown on the X server of DISPLAY for the AT-SPI test
// to read. With "--fit FILE" it places the settings window as the program does, writes the
// window's frame, the screen's work area (logical pixels: x y width height, twice) and the number
// of its buttons out of reach to FILE, and quits. "--window welcome" or "--window howto" shows
// (and with --fit, places) the welcome window on its input-access page or the input-access
// how-to with its typed steps instead: the tallest state of each.

#include "CompanionUI/HowToPresenter.h"
#include "CompanionUI/IPadSection.h"
#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/OnboardingView.h"
#include "CompanionUI/SettingsView.h"
#include "CompanionUI/WindowFit.h"
#include "CompanionUI/tests/WindowReach.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>
#include <memory>
#include <string>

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

// Writes where `window` stands on its screen and how many of its buttons are out of reach, then
// quits; once the window manager has had time to frame and place it.
void reportFit(QWidget* window, const QString& out) {
    QTimer::singleShot(500, window, [window, out] {
        const QRect f = window->frameGeometry();
        const QRect a = window->screen()->availableGeometry();
        const int unreachable = static_cast<int>(unreachableButtons(window).size());
        QFile file(out);
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9\n")
                           .arg(f.x())
                           .arg(f.y())
                           .arg(f.width())
                           .arg(f.height())
                           .arg(a.x())
                           .arg(a.y())
                           .arg(a.width())
                           .arg(a.height())
                           .arg(unreachable)
                           .toUtf8());
        QApplication::quit();
    });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KitSettingsWindows"));
    // Still pictures: a window busy drawing frames answers the bus slowly.
    KitAnimator::setPolicy(MotionPolicy::stillFrames());

    std::string kind = "settings";
    QString fitFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--window") == 0) kind = argv[i + 1];
        if (std::strcmp(argv[i], "--fit") == 0) fitFile = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (kind == "welcome") {
        // Placed as the program places its welcome window; the page then asks for its height.
        OnboardingView view({}, MacWelcome::Page::accessibility);
        view.setAccessibilityGuide([] { return makeAccessibilityGuideView(false, 1.0, {}, {}); });
        view.setState({});
        placeWindowCentred(&view, view.sizeHint(), view.minimumSizeHint());
        presentWindow(&view);
        if (!fitFile.isEmpty()) reportFit(&view, fitFile);
        return QApplication::exec();
    }
    if (kind == "howto") {
        HowToBinding binding;
        binding.state = [] { return HowToState{.manualSteps = true}; };
        HowToPresenter presenter(binding, HowToBinding{});
        presenter.showAccessibilityHowTo();
        if (!fitFile.isEmpty()) reportFit(presenter.accessibilityWindow(), fitFile);
        return QApplication::exec();
    }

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

    if (!fitFile.isEmpty()) {
        reportFit(&frame, fitFile);
        return QApplication::exec();
    }

    MenuPanelState panelState;
    panelState.accessibilityGranted = false;
    MenuPanelView panel(panelState, {});
    panel.move(0, 0);
    panel.show();
    return QApplication::exec();
}
