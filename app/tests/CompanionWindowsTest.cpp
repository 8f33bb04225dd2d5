// The program's windows on a companion model in memory, on the offscreen platform (no tray, so the
// panel is a window).

#include "app/CompanionWindows.h"
#include "CompanionUI/CommandText.h"
#include "CompanionUI/HowToWindow.h"
#include "CompanionUI/InputAccessSteps.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MenuBarItem.h"
#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/OnboardingView.h"
#include "CompanionUI/SettingsRail.h"
#include "CompanionUI/SettingsView.h"
#include "CompanionUI/tests/WindowReach.h"
#include "VelloxCompanion/tests/ModelRig.h"
#include "VelloxCompanionCore/InputAccessRule.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace vellox::app {
namespace {

using companion::ModelProperty;
using companion::WifiAllowAnswer;
using receiver::ReceiverEvent;

QAbstractButton* button(QWidget* view, const QString& title) {
    for (auto* b : view->findChildren<QAbstractButton*>())
        if (b->text() == title && b->isVisible()) return b;
    return nullptr;
}

class CompanionWindowsTest : public companion::testing::ModelRig {
protected:
    ~CompanionWindowsTest() override {
        windows.reset();
        QApplication::processEvents();
    }
    void launch() {
        start();
        windows = std::make_unique<CompanionWindows>(*model, [this] { ++quits; });
        windows->launched();
        QApplication::processEvents();
        settle();
    }
    // Hands the model a receiver status as the receiver would.
    void publish(const receiver::ReceiverStatus& status) {
        model->handleReceiverEvent(ReceiverEvent{ReceiverEvent::Status{status}});
        settle();
    }
    // How many tasks reach the receiver's queue once the main loop has run.
    std::size_t receiverTasks() {
        QApplication::processEvents();
        main.runReady();
        return receiverQueue.runReady();
    }

    std::unique_ptr<CompanionWindows> windows;
    int quits = 0;
};

TEST_F(CompanionWindowsTest, FirstStartOpensThePanelAndTheWelcomeWhichFinishesOnClose) {
    launch();
    companion::MenuPanelView* panel = windows->menuBarItem()->panel();
    EXPECT_TRUE(panel->isVisible());  // no tray here: an ordinary window
    ASSERT_NE(windows->welcomeWindow().content(), nullptr);
    EXPECT_TRUE(windows->welcomeWindow().isOpen());
    EXPECT_EQ(windows->welcomeWindow().window()->windowTitle(),
              QStringLiteral("Welcome to Stylora"));
    EXPECT_EQ(model->allowSurfaces().open, (std::set<std::string, std::less<>>{"menu", "welcome"}));
    // It opens on its default control, ringed: on the waiting page, its one control.
    QPointer<companion::OnboardingView> first = windows->welcomeWindow().content();
    QAbstractButton* later = button(first, QStringLiteral("Set up later"));
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(windows->welcomeWindow().window()->focusWidget(), later);
    EXPECT_TRUE(later->property("velloxKeyboardFocus").toBool()) << "opens ringed";

    // A stray Escape neither closes the tour nor ends it.
    QTest::keyClick(later, Qt::Key_Escape);
    EXPECT_TRUE(windows->welcomeWindow().isOpen());
    EXPECT_EQ(windows->welcomeWindow().content(), first);
    EXPECT_FALSE(model->preferences().onboardingDone);

    // "Set up later" ends the tour from inside its own click.
    QTest::mouseClick(later, Qt::LeftButton, {}, later->rect().center());
    EXPECT_FALSE(windows->welcomeWindow().isOpen());
    EXPECT_EQ(windows->welcomeWindow().content(), nullptr);
    EXPECT_TRUE(model->preferences().onboardingDone);
    EXPECT_EQ(model->allowSurfaces().open, (std::set<std::string, std::less<>>{"menu"}));
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    // A replay makes a fresh tour in the same window, and onboarding is open again until it closes.
    QWidget* frame = windows->welcomeWindow().window();
    windows->replayWelcome();
    EXPECT_FALSE(model->preferences().onboardingDone);
    EXPECT_EQ(windows->welcomeWindow().window(), frame);
    ASSERT_NE(windows->welcomeWindow().content(), nullptr);
    frame->close();  // the close button
    EXPECT_TRUE(model->preferences().onboardingDone);
    EXPECT_EQ(windows->welcomeWindow().content(), nullptr);
}

// Each page sets the welcome window's size; a taller page near the bottom of the screen moves the
// window up so that nothing of it runs off the work area.
TEST_F(CompanionWindowsTest, AGrowingWelcomePageStaysOnTheScreen) {
    launch();
    QWidget* frame = windows->welcomeWindow().window();
    ASSERT_NE(frame, nullptr);
    const QRect area = frame->screen()->availableGeometry();
    frame->move(frame->x(), area.bottom() - frame->height() - 10);
    const int grown = frame->height() + 200;
    windows->welcomeWindow().content()->setMinimumHeight(grown);
    QApplication::processEvents();
    ASSERT_GE(frame->height(), grown);
    EXPECT_TRUE(area.contains(frame->frameGeometry())) << frame->frameGeometry().y();
}

// A page shorter than the one the tour opened on (pairing found unavailable, a pairing not kept)
// fills the window: the window takes its height, and no band of the window bare stays above it.
TEST_F(CompanionWindowsTest, AShorterWelcomePageFillsTheWholeWindow) {
    launch();
    QWidget* frame = windows->welcomeWindow().window();
    companion::OnboardingView* tour = windows->welcomeWindow().content();
    ASSERT_NE(tour, nullptr);
    const int opened = frame->height();
    receiver::ReceiverStatus blocked;
    blocked.trustProblem = "The trusted-iPad list is damaged.";
    publish(blocked);
    QApplication::processEvents();
    ASSERT_LT(tour->sizeHint().height(), opened) << "the page is no shorter";
    EXPECT_EQ(frame->height(), tour->sizeHint().height());
    EXPECT_EQ(tour->geometry(), frame->rect());
}

// The welcome window takes the height of its input-access page and the how-to that of its typed
// steps as far as the work area allows, the rest scrolling, every button in reach. (Screens of
// each size and scale are the kit's test; here the program's own windows follow their contents.)
TEST_F(CompanionWindowsTest, TheWelcomeAndHowToWindowsTakeTheirContentsHeightsOnTheScreen) {
    posting = false;
    make();
    launch();
    QWidget* welcome = windows->welcomeWindow().window();
    ASSERT_NE(welcome, nullptr);
    const QRect area = welcome->screen()->availableGeometry();
    receiver::ReceiverStatus connected;
    connected.controller = receiver::ReceiverStatus::Controller{};
    publish(connected);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return windows->welcomeWindow().content()->page() ==
                   companion::MacWelcome::Page::accessibility;
        },
        5000));
    QApplication::processEvents();
    companion::OnboardingView* tour = windows->welcomeWindow().content();
    EXPECT_EQ(welcome->height(), tour->sizeHint().height());
    EXPECT_TRUE(area.contains(welcome->frameGeometry())) << welcome->frameGeometry().height();
    EXPECT_EQ(companion::unreachableButtons(welcome), QStringList());

    windows->setAccessibilityManualSteps([] { return true; });
    windows->showAccessibilityHowTo();
    QApplication::processEvents();
    companion::HowToWindow* howTo = windows->howTo().accessibilityWindow();
    ASSERT_NE(howTo, nullptr);
    ASSERT_NE(howTo->manualSteps(), nullptr);
    if (howTo->height() < howTo->sizeHint().height())
        EXPECT_GT(howTo->bodyArea()->verticalScrollBar()->maximum(), 0);
    else
        EXPECT_EQ(howTo->height(), howTo->sizeHint().height());
    EXPECT_TRUE(area.contains(howTo->frameGeometry())) << howTo->frameGeometry().height();
    EXPECT_EQ(companion::unreachableButtons(howTo), QStringList());
}

TEST_F(CompanionWindowsTest, AFinishedWelcomeStaysClosedAndThePanelFollowsTheModel) {
    make();
    model->finishOnboarding();
    launch();
    EXPECT_EQ(windows->welcomeWindow().window(), nullptr);
    companion::MenuPanelView* panel = windows->menuBarItem()->panel();
    EXPECT_FALSE(panel->state().paused);
    model->setPaused(true);
    EXPECT_TRUE(panel->state().paused);

    // The panel's switch and Quit reach the model and the program.
    model->setPaused(false);
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    QTest::keyClick(panel, Qt::Key_Q, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(quits, 1);
}

// What only the log knew before shows in the panel: a receiver that could not be made leads
// with its cause (and the input-access row, whose Allow would make nothing draw, steps aside;
// the welcome says why instead of waiting), and a settings change that could not be saved says
// so.
TEST_F(CompanionWindowsTest, ThePanelSaysWhyTheReceiverDidNotStartAndWhenSettingsAreNotSaved) {
    posting = false;
    make();
    model->finishOnboarding();
    desktop->main.reset();  // the receiver cannot be made without a main display
    launch();
    ASSERT_FALSE(model->receiver());
    companion::MenuPanelView* panel = windows->menuBarItem()->panel();
    EXPECT_EQ(panel->state().status.headline, "Problem");
    EXPECT_EQ(panel->state().status.device, "Stylora couldn't start");
    EXPECT_EQ("Cannot start: " + panel->state().status.detail, model->lastError());
    EXPECT_FALSE(model->accessibilityGranted());
    EXPECT_EQ(button(panel, QStringLiteral("Allow")), nullptr);
    windows->showWelcome();
    companion::OnboardingView* tour = windows->welcomeWindow().content();
    ASSERT_NE(tour, nullptr);
    ASSERT_TRUE(tour->shownPage().failure);
    EXPECT_EQ(tour->shownPage().failure->title, "Stylora couldn't start");
    EXPECT_FALSE(tour->shownPage().pill);
    windows->welcomeWindow().close();

    defaults.failWrites("write the settings: No space left on device");
    model->setUseWiFi(false);
    settle();
    EXPECT_EQ(panel->state().settingsUnsaved, "write the settings: No space left on device");
    defaults.failWrites(std::nullopt);
    model->setUseWiFi(true);
    settle();
    EXPECT_EQ(panel->state().settingsUnsaved, std::nullopt);
}

TEST_F(CompanionWindowsTest, ThePanelWaitsForAPressedButtonBeforeItIsRebuilt) {
    make();
    model->finishOnboarding();
    launch();
    companion::MenuPanelView* panel = windows->menuBarItem()->panel();
    QAbstractButton* quit = button(panel, QStringLiteral("Quit Stylora"));
    ASSERT_NE(quit, nullptr);
    QTest::mousePress(quit, Qt::LeftButton, {}, quit->rect().center());
    model->setPaused(true);
    EXPECT_FALSE(panel->state().paused);
    QTest::mouseRelease(quit, Qt::LeftButton, {}, quit->rect().center());
    QApplication::processEvents();
    EXPECT_EQ(quits, 1);  // the click landed on the button it began on
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->state().paused; }, 1000));

    // A button held elsewhere (the pen drawing in another window) is none of the panel's: the
    // panel follows at once, its activity as the pen draws.
    QWidget elsewhere;
    elsewhere.resize(100, 100);
    elsewhere.show();
    QTest::mousePress(&elsewhere, Qt::LeftButton, {}, QPoint(50, 50));
    model->setPaused(false);
    EXPECT_FALSE(panel->state().paused);
    QTest::mouseRelease(&elsewhere, Qt::LeftButton, {}, QPoint(50, 50));
}

// A resting pen adds a zero rate with every status, which the activity line draws the same: the
// panel is not rebuilt for it, while a rate that shows still reaches it.
TEST_F(CompanionWindowsTest, ARestingPensStatusesLeaveThePanelStandingWhileActivityStillShows) {
    make();
    model->finishOnboarding();
    launch();
    companion::MenuPanelView* panel = windows->menuBarItem()->panel();
    receiver::ReceiverStatus status = model->status();
    QPointer<QAbstractButton> quit = button(panel, QStringLiteral("Quit Stylora"));
    ASSERT_TRUE(quit);
    for (int i = 0; i < 5; ++i) {
        advance(100 * 1'000'000ull);
        publish(status);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(quit) << "rebuilt for rates that draw the same line";
    status.packets += 50;
    advance(100 * 1'000'000ull);
    publish(status);
    ASSERT_FALSE(panel->state().rates.empty());
    EXPECT_GT(panel->state().rates.back(), 0);
}

TEST_F(CompanionWindowsTest, AnswersReachTheModelOnlyWhileTheirRequestIsPending) {
    make();
    model->finishOnboarding();
    launch();
    receiver::ReceiverStatus status = model->status();
    status.wifiAllow = receiver::WifiAllowQuestion{"Bo's iPad", "4821-0937", std::string(64, 'b')};
    status.cableOffer = receiver::TrustedDevice{"Ada's iPad", "", std::string(64, 'a'), true, ""};
    publish(status);
    EXPECT_EQ(windows->menuBarItem()->panel()->state().wifiAllow, status.wifiAllow);

    const auto shown = WifiAllowAnswer::to(*status.wifiAllow, true);
    auto replaced = shown;
    replaced.code = "0000-0000";  // a new question from the same iPad
    windows->answerWifiAllow(replaced);
    EXPECT_EQ(receiverTasks(), 0u);
    windows->answerWifiAllow(shown);
    EXPECT_EQ(receiverTasks(), 1u);

    windows->pairCableOffer(std::string(64, 'c'));
    windows->dismissCableOffer(std::string(64, 'c'));
    EXPECT_EQ(receiverTasks(), 0u);
    windows->pairCableOffer(std::string(64, 'a'));
    EXPECT_EQ(receiverTasks(), 1u);
    // An offer gone by the time the task runs is not acted on.
    windows->dismissCableOffer(std::string(64, 'a'));
    status.cableOffer.reset();
    publish(status);
    EXPECT_EQ(receiverTasks(), 0u);
}

}  // namespace
}  // namespace vellox::app

namespace vellox::app {
namespace {

TEST_F(CompanionWindowsTest, APendingKeyRequestShowsInThePanelUntilAnswered) {
    make();
    model->finishOnboarding();
    launch();
    companion::MenuPanelView* panel = windows->menuBarItem()->panel();
    EXPECT_FALSE(panel->state().keyRequest);

    const protocol::KeyChord chord{0x0B, protocol::KeyModifiers::command};
    model->handleReceiverEvent(ReceiverEvent{ReceiverEvent::KeyChordRefused{chord}});
    settle();
    EXPECT_EQ(panel->state().keyRequest, chord);
    QAbstractButton* allow = button(panel, QStringLiteral("Allow"));
    ASSERT_NE(allow, nullptr);
    QTest::mouseClick(allow, Qt::LeftButton, {}, allow->rect().center());
    QApplication::processEvents();
    EXPECT_FALSE(model->keyRequests().pending);
    EXPECT_EQ(model->allowedKeys().chords, std::vector<protocol::KeyChord>{chord});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->state().keyRequest; }, 1000));

    // "Not now" clears the next request without allowing it.
    const protocol::KeyChord next{0x23, protocol::KeyModifiers::command};
    model->handleReceiverEvent(ReceiverEvent{ReceiverEvent::KeyChordRefused{next}});
    settle();
    ASSERT_EQ(panel->state().keyRequest, next);
    QAbstractButton* notNow = button(panel, QStringLiteral("Not now"));
    ASSERT_NE(notNow, nullptr);
    QTest::mouseClick(notNow, Qt::LeftButton, {}, notNow->rect().center());
    QApplication::processEvents();
    EXPECT_FALSE(model->keyRequests().pending);
    EXPECT_EQ(model->allowedKeys().chords.size(), 1u);
}

TEST_F(CompanionWindowsTest, TheDisplayRowAndTheHowTosFollowWhatTheyShow) {
    make();
    model->finishOnboarding();
    launch();

    // The Display row reads its hooks again whenever the controller's side says so.
    companion::DisplayPanelState display = companion::DisplayPanelState::hidden();
    std::function<void()> displayChanged;
    int displayStops = 0;
    windows->setDisplayRow(DisplayRowHooks{
        .state = [&] { return display; },
        .follow =
            [&](std::function<void()> changed) {
                displayChanged = std::move(changed);
                return std::function<void()>([&] { ++displayStops; });
            },
    });
    ASSERT_TRUE(displayChanged);
    display = companion::DisplayPanelState::screenRecordingOff();
    displayChanged();
    EXPECT_EQ(windows->menuBarItem()->panel()->state().display, display);

    // The Screen Recording how-to reads and asks through its binding; Done drops it.
    bool screenAllowed = false;
    windows->setScreenRecordingHowTo(companion::HowToBinding{
        .state = [&] { return companion::HowToState{.allowed = screenAllowed}; },
    });
    windows->showScreenRecordingHowTo();
    QPointer<companion::HowToWindow> screen = windows->howTo().screenRecordingWindow();
    ASSERT_FALSE(screen.isNull());
    EXPECT_TRUE(screen->isVisible());
    EXPECT_FALSE(screen->state().allowed);
    QTest::keyClick(screen, Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(screen.isNull());

    // The Accessibility how-to follows the model's right while it is open, and stops with it.
    posting = false;
    model->refreshAccessibility();
    windows->showAccessibilityHowTo();
    companion::HowToWindow* access = windows->howTo().accessibilityWindow();
    ASSERT_NE(access, nullptr);
    EXPECT_FALSE(access->state().allowed);
    posting = true;
    model->refreshAccessibility();
    settle();
    EXPECT_TRUE(access->state().allowed);

    windows.reset();
    EXPECT_EQ(displayStops, 1);
}

TEST_F(CompanionWindowsTest, SettingsOpensOneWindowWithEveryPageAndClosesAtShutdown) {
    make();
    model->finishOnboarding();
    launch();
    windows->setSettings(SettingsHooks{.adapters = &adapters});
    EXPECT_EQ(windows->settingsWindow(), nullptr);

    // Settings… from the panel's shortcut: a new window on the iPad page.
    companion::MenuPanelView* panel = windows->menuBarItem()->panel();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    QTest::keyClick(panel, Qt::Key_Comma, Qt::ControlModifier);
    QApplication::processEvents();
    SettingsWindow* settings = windows->settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isOpen());
    QPointer<QWidget> window = settings->window();
    companion::SettingsView* view = settings->view();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Stylora Settings"));
    EXPECT_EQ(view->tab(), companion::SettingsTab::ipad);
    // It opens on its page's rail item, ringed, as the panel and the welcome do.
    QWidget* ipadItem = view->rail()->item(companion::SettingsTab::ipad);
    EXPECT_EQ(window->focusWidget(), ipadItem);
    EXPECT_TRUE(ipadItem->property("velloxKeyboardFocus").toBool()) << "opens ringed";

    // Open Diagnostics turns the same window to its page; Settings… again keeps the page.
    windows->showDiagnostics();
    EXPECT_EQ(windows->settingsWindow(), settings);
    EXPECT_EQ(view->tab(), companion::SettingsTab::diagnostics);
    windows->showSettings();
    EXPECT_EQ(view->tab(), companion::SettingsTab::diagnostics);

    // A minimised window comes back from the task bar, by Ctrl+, as by Settings….
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    QTest::keyClick(panel, Qt::Key_Comma, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());

    // A closed window comes back as it was.
    settings->close();
    EXPECT_FALSE(settings->isOpen());
    windows->showSettings();
    EXPECT_TRUE(settings->isOpen());
    EXPECT_EQ(settings->window(), window.data());

    // Every page is a real one, fed from the model.
    for (const auto& entry : companion::SettingsTabs::all()) {
        view->selectTab(entry.tab);
        QApplication::processEvents();
        ASSERT_NE(view->page(), nullptr) << entry.rawValue;
        EXPECT_NE(view->page()->objectName(), QStringLiteral("settings.placeholder"))
            << entry.rawValue;
    }

    // The About page's tour restarts onboarding and opens the welcome window.
    view->selectTab(companion::SettingsTab::about);
    QAbstractButton* tour = button(view->page(), QStringLiteral("Welcome tour"));
    ASSERT_NE(tour, nullptr);
    tour->click();
    QApplication::processEvents();
    EXPECT_FALSE(model->preferences().onboardingDone);
    EXPECT_TRUE(windows->welcomeWindow().isOpen());

    // The window goes with the windows, while the model is still there.
    windows.reset();
    EXPECT_TRUE(window.isNull());
    model->handleReceiverEvent(ReceiverEvent{ReceiverEvent::Status{receiver::ReceiverStatus{}}});
    settle();
}

}  // namespace
}  // namespace vellox::app

namespace vellox::app {
namespace {

QAction* menuAction(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions())
        if (action->text() == title) return action;
    return nullptr;
}

TEST_F(CompanionWindowsTest, TheTrayMenuReachesThePanelSettingsAndQuitAndAClosedPanelComesBack) {
    make();
    model->finishOnboarding();
    launch();
    companion::MenuPanelView* panel = windows->menuBarItem()->panel();
    QMenu* menu = windows->menuBarItem()->menu();
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) titles << action->text();
    EXPECT_EQ(titles, QStringList({QStringLiteral("Open Stylora"), QStringLiteral("Settings\u2026"),
                                   QStringLiteral("Quit Stylora")}));

    // Without a tray the panel is a window: closing it ends nothing, and a second start (which
    // asks for showPanel) or the menu brings it back.
    ASSERT_TRUE(panel->isVisible());
    panel->close();
    QApplication::processEvents();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(quits, 0);
    windows->showPanel();
    EXPECT_TRUE(panel->isVisible());
    panel->close();
    menuAction(menu, QStringLiteral("Open Stylora"))->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(panel->isVisible());

    menuAction(menu, QStringLiteral("Settings\u2026"))->trigger();
    QApplication::processEvents();
    ASSERT_NE(windows->settingsWindow(), nullptr);
    EXPECT_EQ(quits, 0);
    menuAction(menu, QStringLiteral("Quit Stylora"))->trigger();
    QApplication::processEvents();
    EXPECT_EQ(quits, 1);
}

TEST_F(CompanionWindowsTest, TheAccessibilityHowToShowsTheRuleAndCommandsWhenTheInstallFailed) {
    posting = false;
    make();
    model->finishOnboarding();
    launch();
    bool manual = false;
    windows->setAccessibilityManualSteps([&manual] { return manual; });
    windows->showAccessibilityHowTo();
    companion::HowToWindow* howTo = windows->howTo().accessibilityWindow();
    ASSERT_NE(howTo, nullptr);
    EXPECT_EQ(howTo->manualSteps(), nullptr);

    // Declined: the open window gets the steps at once, as text to copy: each a stop of the
    // keyboard whose Copy puts it on the clipboard as written.
    manual = true;
    windows->showAccessibilityHowTo();
    companion::InputAccessSteps* steps = howTo->manualSteps();
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(steps->rule()->text().toStdString(), companion::InputAccessRule::rule);
    EXPECT_EQ(steps->rule()->focusPolicy(), Qt::StrongFocus);
    for (int i = 0; i < 2; ++i) {
        companion::CommandText* command = steps->command(i);
        EXPECT_EQ(command->text().toStdString(), companion::InputAccessRule::commands()[i]);
        EXPECT_EQ(command->focusPolicy(), Qt::StrongFocus);
        command->copy();
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
                  companion::InputAccessRule::commands()[i]);
    }
}

}  // namespace
}  // namespace vellox::app
