// The menu panel, the settings window on its iPad page, the welcome window, the input-access
// how-to, a Pencil test page and the diagnostics share sheet, shown on the X server of DISPLAY
// for the AT-SPI test to read; with --save-dialog FOLDER also Qt's own save dialog on that
// folder, as the share sheet's Save… opens it where no desktop file dialog serves Qt (modal, as it
// is opened there, with --modal). On SIGUSR1
// an iPad is plugged in and input is paused, as the model would publish it, so the test can see
// what a status change does to the tree; on SIGUSR2 the save dialog's list of files takes the
// keyboard and its Down key is pressed. SIGTERM ends the windows as the program ends, through
// QApplication's exit, with status 0.

#include "CompanionUI/DiagnosticsShareSheet.h"
#include "CompanionUI/HowToWindow.h"
#include "CompanionUI/IPadSection.h"
#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/OnboardingView.h"
#include "CompanionUI/PenTestSection.h"
#include "CompanionUI/SettingsView.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <atomic>
#include <csignal>

using namespace vellox::companion;

namespace {

std::atomic<bool> changeAsked{false};
std::atomic<bool> downAsked{false};
std::atomic<bool> endAsked{false};

void ask(int signal) {
    (signal == SIGUSR1 ? changeAsked : signal == SIGUSR2 ? downAsked : endAsked) = true;
}

// The Down key pressed in the list of files of `dialog`, with the keyboard on the list.
void pressDown(QFileDialog* dialog) {
    auto* list = dialog ? dialog->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
    if (!list) return;
    list->activateWindow();
    list->setFocus(Qt::OtherFocusReason);
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent key(type, Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(list, &key);
    }
}

vellox::receiver::ReceiverStatus listening(bool plugged) {
    auto status = vellox::receiver::ReceiverStatus::blank();
    status.running = true;
    status.usb = vellox::receiver::ReceiverStatus::Transport::ready();
    status.wifi = vellox::receiver::ReceiverStatus::Transport::ready();
    status.usbDevices = plugged ? 1 : 0;
    status.macFingerprint = "1A2B-3C4D-5E6F-7A8B";
    return status;
}

MenuPanelState panelState(bool changed) {
    MenuPanelState state =
        MenuPanelState::make(listening(changed), {}, false, changed, 2, MenuGlass::solid,
                             DisplayPanelState::hidden(), std::nullopt);
    return state;
}

IPadPageState pageState(bool changed) {
    IPadPageState state;
    state.status = listening(changed);
    state.companion = CompanionStatus::make(state.status, true, changed);
    state.paused = changed;
    state.serviceName = "desk";
    return state;
}

// A top-level window around `content`, titled, as the program's windows are.
QWidget* window(const QString& title, QWidget* content) {
    auto* frame = new QWidget;
    frame->setWindowTitle(title);
    setKitRole(frame, KitRole::window);
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(content);
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KitLiveWindows"));
    // Still pictures: a window busy drawing frames answers the bus slowly.
    KitAnimator::setPolicy(MotionPolicy::stillFrames());
    for (int signal : {SIGUSR1, SIGUSR2, SIGTERM})
        std::signal(signal, ask);

    MenuPanelView panel(panelState(false), {});
    panel.move(0, 0);
    panel.show();

    // The page goes when another page is chosen (a reader presses the rail too).
    QPointer<IPadSection> page;
    SettingsPages pages;
    pages[SettingsTab::ipad] = [&page] { return page = new IPadSection(pageState(false), {}); };
    pages[SettingsTab::pencilTest] = [] { return new PenTestSection(PenTestModel{}); };
    SettingsShellState shell;
    shell.headline = "Waiting";
    auto* settingsView = new SettingsView(shell, std::move(pages), SettingsTab::ipad);
    QWidget* settings = window(QStringLiteral("Stylora Settings"), settingsView);
    settingsView->placeWindow(settings);
    settings->show();

    auto* tour = new OnboardingView({});
    tour->setState(WelcomeState{listening(false), false, MenuGlass::solid, true, std::nullopt});
    QWidget* welcome = window(QStringLiteral("Welcome to Stylora"), tour);
    welcome->move(360, 0);
    welcome->show();

    HowToState limited;
    limited.manualSteps = true;
    limited.limit = InputAccessRow::limit(vellox::probe::PostingReach::noPressure);
    AccessibilityHowToWindow howTo(limited, {});
    howTo.move(400, 200);
    howTo.show();

    // A pen test page too, in a window of its own: its pad is a stop of the keyboard's.
    QWidget* pen = window(QStringLiteral("Pencil test"), new PenTestSection(PenTestModel{}));
    pen->resize(500, 500);
    pen->show();

    // The share sheet of an export, in its own window as the Diagnostics page puts it up.
    ExportedDiagnostics exported;
    exported.file = DiagnosticsFile{{'{', '}'}, "Stylora-diagnostics-2026-12-13-1318.json"};
    auto* sheet = new DiagnosticsShareSheet(exported, {}, {});
    QWidget* share = window(QStringLiteral("Share diagnostics"), sheet);
    share->move(0, 400);
    share->show();
    sheet->firstFocus()->setFocus();

    // Qt's dialog, not the desktop's: the one a desktop without a file dialog for Qt shows.
    const QStringList arguments = QApplication::arguments();
    const qsizetype folder = arguments.indexOf(QStringLiteral("--save-dialog")) + 1;
    QPointer<QFileDialog> dialog;
    if (folder > 0 && folder < arguments.size()) {
        dialog = new QFileDialog(nullptr, QStringLiteral("Save diagnostics"),
                                 arguments.at(folder) + QStringLiteral("/Stylora.json"),
                                 QStringLiteral("JSON (*.json)"));
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->move(700, 300);
        if (arguments.contains(QStringLiteral("--modal")))
            dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
    }

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (endAsked) QApplication::quit();
        if (downAsked.exchange(false)) pressDown(dialog);
        if (!changeAsked.exchange(false)) return;
        panel.setState(panelState(true));
        if (page) page->setState(pageState(true));
        tour->setState(WelcomeState{listening(true), false, MenuGlass::solid, true, std::nullopt});
    });
    poll.start(20);
    const int status = QApplication::exec();
    // The dialog goes before the application, as the share sheet's does once it is answered.
    delete dialog;
    return status;
}
