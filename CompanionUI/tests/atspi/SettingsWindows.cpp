// The settings window and the menu panel, shown on the X server of DISPLAY for the AT-SPI test
// to read. With "--fit FILE" it places the settings window as the program does, writes the
// window's frame, the screen's work area (logical pixels: x y width height, twice) and the number
// of its buttons out of reach to FILE, and quits. "--window welcome" or "--window howto" shows
// (and with --fit, places) the welcome window on its input-access page or the input-access
// how-to with its typed steps instead: the tallest state of each; "--window welcome-question" and
// "--window welcome-failure" (and "welcome-access") open it waiting, then have an iPad ask, or
// pairing turn out unavailable (or an iPad connect), and write how short of its height it is.
// "--window panel" opens the menu panel as the program does without a tray and, once it is up, has
// input access off, a damaged identity and a Wi-Fi question come to it; with --fit it also writes
// how many of the question's title and focused code are out of sight. "--window share" puts up
// the Diagnostics page's share sheet over a window, for an export made while a session was
// recorded; with --fit it writes the sheet's dialog and whether its focused control is out of
// sight. "--window scope" and "--window span" show the settings window on its iPad or Diagnostics
// page with the focus on the stop before "Who can ask" or "Graph span"; each SIGUSR1 then
// presses Tab, each SIGUSR2 the right arrow, on the focused control, and the page answers a
// choice as the program does.

#include "CompanionUI/DiagnosticsBlock.h"
#include "CompanionUI/DiagnosticsShareSheet.h"
#include "CompanionUI/HowToPresenter.h"
#include "CompanionUI/IPadSection.h"
#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacSwitch.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/MenuBarItem.h"
#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/OnboardingView.h"
#include "CompanionUI/SettingsView.h"
#include "CompanionUI/WindowFit.h"
#include "CompanionUI/tests/WindowReach.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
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

// The panel's tallest rows: input access off and a damaged identity while an iPad is linked.
MenuPanelState tallPanel() {
    MenuPanelState state;
    state.status.headline = "Needs access";
    state.status.tone = CompanionStatus::Tone::attention;
    state.status.device = "Test iPad";
    state.status.detail = "1 link \u00B7 waiting for the Pencil";
    state.accessibilityGranted = false;
    state.trustProblem = "This computer's link identity is damaged (/home/u/.local/share/vellox/"
                         "secrets: vellox.identity certificate). Choose Forget all iPads to make a "
                         "new one; every iPad then pairs again.";
    return state;
}

// Of the question's title and the control the focus went to (its code), how many the rows' area
// does not show; one more when the focus is not on the question's code.
int questionOutOfSight(MenuPanelView* panel) {
    QScrollArea* area = panel->rowsArea();
    const QRect view(area->viewport()->mapTo(panel, QPoint(0, 0)), area->viewport()->size());
    std::vector<QWidget*> parts;
    for (QWidget* w : panel->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(panel)) continue;
        if (auto* label = dynamic_cast<QLabel*>(w);
            label && label->text() == QStringLiteral("Allow Test iPad?"))
            parts.push_back(w);
    }
    QWidget* focus = panel->focusWidget();
    if (parts.size() != 1 || !focus) return 3;
    int hidden = dynamic_cast<MacCode*>(focus) ? 0 : 1;
    parts.push_back(focus);
    for (QWidget* part : parts)
        if (!view.contains(QRect(part->mapTo(panel, QPoint(0, 0)), part->size()))) ++hidden;
    return hidden;
}

// How many pixels short of the height it wants (as far as the work area has room for it, with
// its frame) the welcome window is: its page then scrolls, or its buttons touch its edge.
int welcomeShort(OnboardingView* view) {
    const QRect a = view->screen()->availableGeometry();
    // The frame as the window is fitted with it: whole, in device pixels. Read in logical pixels
    // at a fractional scale, it may be a pixel off the one the window was fitted with.
    const QMargins f = windowFrame(view);
    const int wanted = std::min(view->sizeHint().height(), a.height() - f.top() - f.bottom());
    const double ratio = view->devicePixelRatio();
    const int rounding = ratio == std::floor(ratio) ? 0 : 1;
    return std::max(0, wanted - view->height() - rounding);
}

// 1 when `window` has no focused control or it lies out of the window's sight, else 0.
int focusOutOfSight(QWidget* window) {
    QWidget* focus = window->focusWidget();
    if (!focus || !focus->isVisible()) return 1;
    return window->rect().contains(QRect(focus->mapTo(window, QPoint(0, 0)), focus->size())) ? 0
                                                                                             : 1;
}

// Writes where `window` stands on its screen and how many of its buttons are out of reach (and,
// given a panel, how much of its question is out of sight; given a welcome, how short it is of
// its height; with `focus`, whether its focused control is out of sight), then quits; once the
// window manager has had time to frame and place it.
void reportFit(QWidget* window, const QString& out, MenuPanelView* panel = nullptr,
               OnboardingView* welcome = nullptr, bool focus = false) {
    QTimer::singleShot(500, window, [window, out, panel, welcome, focus] {
        const QRect f = window->frameGeometry();
        const QRect a = window->screen()->availableGeometry();
        // Before reaching for the buttons, which scrolls.
        const int question = panel     ? questionOutOfSight(panel)
                             : welcome ? welcomeShort(welcome)
                             : focus   ? focusOutOfSight(window)
                                       : 0;
        const int unreachable = static_cast<int>(unreachableButtons(window).size());
        QFile file(out);
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10\n")
                           .arg(f.x())
                           .arg(f.y())
                           .arg(f.width())
                           .arg(f.height())
                           .arg(a.x())
                           .arg(a.y())
                           .arg(a.width())
                           .arg(a.height())
                           .arg(unreachable)
                           .arg(question)
                           .toUtf8());
        QApplication::quit();
    });
}

std::atomic<int> tabsAsked{0};
std::atomic<int> arrowsAsked{0};

void askTab(int) {
    ++tabsAsked;
}

void askArrow(int) {
    ++arrowsAsked;
}

// Presses `key` on the focused control as the keyboard would.
void press(int key) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return;
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(focus, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &up);
}

// The settings window on `tab`, the focus on the stop before the switch of that page, and Tab and
// the right arrow pressed on the signals.
int showChoices(SettingsTab tab) {
    IPadSection* page = nullptr;
    MemoryDiagnosticsSource source;
    DiagnosticsBlock* diagnostics = nullptr;
    SettingsPages pages;
    pages[SettingsTab::ipad] = [&page] {
        IPadPageActions actions;
        actions.setPairingScope = [&page](PairingScope scope) {
            IPadPageState state = page->state();
            state.scope = scope;
            page->setState(state);
        };
        return page = new IPadSection(cablePage(), actions);
    };
    pages[SettingsTab::diagnostics] = [&source, &diagnostics] {
        return diagnostics =
                   new DiagnosticsBlock(source, vellox::diagnostics::HistoryRange::oneMinute, {});
    };
    QWidget frame;
    frame.setWindowTitle(QStringLiteral("Stylora Settings"));
    setKitRole(&frame, KitRole::window);
    auto* box = new QVBoxLayout(&frame);
    box->setContentsMargins(0, 0, 0, 0);
    auto* view = new SettingsView({}, std::move(pages), tab);
    box->addWidget(view);
    view->placeWindow(&frame);
    frame.show();
    frame.activateWindow();
    MacSwitch* choice = page ? page->findChild<MacSwitch*>(QStringLiteral("pairing.scope"))
                             : diagnostics->rangeSwitch();
    QTimer::singleShot(200, &frame, [choice] {
        QWidget* before = choice->stop()->previousInFocusChain();
        while (before != choice->stop() && (!(before->focusPolicy() & Qt::TabFocus) ||
                                            !before->isVisible() || !before->isEnabled()))
            before = before->previousInFocusChain();
        before->setFocus(Qt::TabFocusReason);
    });
    std::signal(SIGUSR1, askTab);
    std::signal(SIGUSR2, askArrow);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        for (; tabsAsked > 0; --tabsAsked)
            press(Qt::Key_Tab);
        for (; arrowsAsked > 0; --arrowsAsked)
            press(Qt::Key_Right);
    });
    poll.start(20);
    return QApplication::exec();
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
    if (kind == "welcome-question" || kind == "welcome-failure" || kind == "welcome-access") {
        // Opens waiting, as the program's does at first start; once it is up and framed, an
        // iPad asks to be allowed, or pairing turns out unavailable with a cause of two lines,
        // or an iPad connects and the tour moves on to input access.
        OnboardingView view({});
        view.setAdvanceDelay(std::chrono::milliseconds(0));
        view.setAccessibilityGuide([] { return makeAccessibilityGuideView(false, 1.0, {}, {}); });
        view.setState({});
        placeWindowCentred(&view, view.sizeHint(), view.minimumSizeHint());
        presentWindow(&view);
        QTimer::singleShot(300, &view, [&view, kind, fitFile] {
            WelcomeState state;
            if (kind == "welcome-question") {
                state.status.wifiAllow = vellox::receiver::WifiAllowQuestion{
                    "Test iPad", "4827-1934", std::string(64, 'b')};
            } else if (kind == "welcome-access") {
                state.status.controller = vellox::receiver::ReceiverStatus::Controller{};
            } else {
                state.status.trustProblem =
                    "Link identity unavailable (the data folder /home/u/.local/share/vellox: a "
                    "part of the path is not a folder; move away the file that stands where a "
                    "folder should be, then quit Stylora and open it again).";
            }
            view.setState(state);
            if (!fitFile.isEmpty()) reportFit(&view, fitFile, nullptr, &view);
        });
        return QApplication::exec();
    }
    if (kind == "panel") {
        // It opens short, as the program's does before the receiver's first status; the damaged
        // identity, input access and a Wi-Fi iPad's question come once it is up and framed.
        MenuPanelState start;
        start.status.headline = "Waiting";
        start.status.device = "No iPad yet";
        MenuBarItem item(new MenuPanelView(start, {}));
        item.openPanel();
        QTimer::singleShot(0, item.panel(), [panel = item.panel()] {
            MenuPanelState asked = tallPanel();
            asked.wifiAllow =
                vellox::receiver::WifiAllowQuestion{"Test iPad", "4827-1934", std::string(64, 'b')};
            panel->setState(asked);
        });
        if (!fitFile.isEmpty())
            QTimer::singleShot(300, item.panel(), [&item, fitFile] {
                reportFit(item.panel(), fitFile, item.panel());
            });
        return QApplication::exec();
    }
    if (kind == "share") {
        // Over a settings window, as the Diagnostics page puts it up.
        QWidget owner;
        owner.setWindowTitle(QStringLiteral("Stylora Settings"));
        placeWindowCentred(&owner, QSize(600, 400), QSize(300, 200));
        owner.show();
        ExportedDiagnostics exported;
        exported.includesSession = true;
        exported.file = DiagnosticsFile{{'{', '}'}, "Stylora-diagnostics-2026-12-13-1318.json"};
        auto* sheet = new DiagnosticsShareSheet(exported, {}, {});
        QDialog* dialog = sheet->putUp(&owner);
        giveFocus(sheet->firstFocus(), true);
        if (!fitFile.isEmpty()) reportFit(dialog, fitFile, nullptr, nullptr, true);
        return QApplication::exec();
    }
    if (kind == "scope") return showChoices(SettingsTab::ipad);
    if (kind == "span") return showChoices(SettingsTab::diagnostics);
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
