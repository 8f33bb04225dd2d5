#include "CompanionUI/OnboardingView.h"
#include "CompanionUI/HowToWindow.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/Presentation/IPadPageState.h"
#include "CompanionUI/Presentation/KitMetrics.h"
#include "CompanionUI/StatusPill.h"
#include "CompanionUI/WelcomeProgressBar.h"
#include "VelloxCompanionCore/PairingShortCode.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vellox::companion;
using MacWelcome::Page;
using vellox::receiver::ReceiverStatus;

namespace {

const std::string macHex(64, 'a');
const std::string iPadHex = std::string(32, '0') + std::string(32, 'F');
const std::string wifiHex(64, 'b');

struct Calls {
    std::vector<std::string> paired, dismissed;
    std::vector<WifiAllowAnswer> wifi;
    std::vector<std::pair<std::string, bool>> surfaces;
    int done = 0;
};

WelcomeActions recording(Calls& calls) {
    WelcomeActions a;
    a.pairCableOffer = [&calls](const std::string& hex) { calls.paired.push_back(hex); };
    a.dismissCableOffer = [&calls](const std::string& hex) { calls.dismissed.push_back(hex); };
    a.answerWifiAllow = [&calls](const WifiAllowAnswer& answer) { calls.wifi.push_back(answer); };
    a.markSurface = [&calls](std::string_view surface, bool open) {
        calls.surfaces.emplace_back(std::string(surface), open);
    };
    a.done = [&calls] { ++calls.done; };
    return a;
}

WelcomeState controlledBy(std::optional<std::string> label, bool allowed) {
    WelcomeState s;
    s.status.controller = ReceiverStatus::Controller{};
    s.status.controller->label = std::move(label);
    s.accessibilityAllowed = allowed;
    return s;
}

WelcomeState asking(bool cable, bool wifi) {
    WelcomeState s;
    s.status.macFingerprintHex = macHex;
    if (cable) s.status.cableOffer = vellox::receiver::TrustedDevice{"Ada", "", iPadHex, true, ""};
    if (wifi) s.status.wifiAllow = vellox::receiver::WifiAllowQuestion{"Bo", "1234-5678", wifiHex};
    return s;
}

// The kit's widgets carry no meta-object of their own: find them by their C++ type, among those
// shown (a row that went is hidden at once and deleted later).
template <typename T> T* child(QWidget* view) {
    for (auto* w : view->findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<T*>(w); found && w->isVisibleTo(view)) return found;
    }
    return nullptr;
}

QAbstractButton* button(QWidget* view, const QString& title) {
    for (auto* b : view->findChildren<QAbstractButton*>()) {
        if (b->text() == title && b->isVisible()) return b;
    }
    return nullptr;
}

std::unique_ptr<OnboardingView> shown(Calls& calls, const WelcomeState& state,
                                      std::optional<Page> start = std::nullopt) {
    auto view = std::make_unique<OnboardingView>(recording(calls), start);
    view->setState(state);
    view->show();
    QApplication::processEvents();
    return view;
}

TEST(OnboardingView, OpensOnTheReadyPageWhenAlreadyConnectedAndAllowed) {
    Calls calls;
    auto view = shown(calls, controlledBy("Vellox Ada", true));
    EXPECT_EQ(view->page(), Page::ready);
    EXPECT_EQ(view->progressBar()->progress(), 1.0);
    EXPECT_EQ(view->progressBar()->label(), "Step 3 of 3");
    auto* pill = child<StatusPill>(view.get());
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text(), QString::fromUtf8("Stylora Ada \u00B7 Connected"));
    EXPECT_EQ(pill->kind(), StatusPill::Kind::done);
    EXPECT_EQ(view->width(), 460);

    // Return is the default action of "Start drawing".
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(calls.done, 1);
}

TEST(OnboardingView, MovesOnAfterAConnectionEvenIfTheIPadDrops) {
    Calls calls;
    auto view = shown(calls, WelcomeState{});
    view->setAdvanceDelay(std::chrono::milliseconds(30));
    EXPECT_EQ(view->page(), Page::connect);
    EXPECT_EQ(view->progressBar()->progress(), 0.25);
    ASSERT_NE(button(view.get(), "Set up later"), nullptr);

    view->setState(controlledBy("Ada", false));
    EXPECT_EQ(view->page(), Page::connect);
    EXPECT_EQ(view->progressBar()->progress(), 0.35);
    EXPECT_EQ(view->shownPage().title, "Ada is connected");
    view->setState(WelcomeState{});  // dropped during the wait
    QTest::qWait(80);
    EXPECT_EQ(view->page(), Page::accessibility);
    EXPECT_EQ(view->progressBar()->progress(), 0.6);
    // Only "Later" until Accessibility is allowed; then "Next", which Return also presses.
    EXPECT_NE(button(view.get(), "Later"), nullptr);
    EXPECT_EQ(button(view.get(), "Next"), nullptr);
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(view->page(), Page::accessibility);

    WelcomeState allowed;
    allowed.accessibilityAllowed = true;
    view->setState(allowed);
    ASSERT_NE(button(view.get(), "Next"), nullptr);
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(view->page(), Page::ready);
    EXPECT_EQ(child<StatusPill>(view.get()), nullptr);
    EXPECT_EQ(calls.done, 0);
}

TEST(OnboardingView, TheWaitEndsWithItsWindow) {
    Calls calls;
    auto view = shown(calls, WelcomeState{});
    view->setAdvanceDelay(std::chrono::milliseconds(20));
    view->setState(controlledBy("Ada", true));
    view.reset();
    QTest::qWait(60);  // nothing runs on the destroyed view (the sanitizer would tell)
    ASSERT_FALSE(calls.surfaces.empty());
    EXPECT_EQ(calls.surfaces.back(), (std::pair<std::string, bool>{"welcome", false}));
}

TEST(OnboardingView, PinnedStartPageNeverAdvances) {
    Calls calls;
    auto view = shown(calls, WelcomeState{}, Page::connect);
    view->setAdvanceDelay(std::chrono::milliseconds(0));
    view->setState(controlledBy("Ada", true));
    QTest::qWait(20);
    EXPECT_EQ(view->page(), Page::connect);
}

TEST(OnboardingView, ApprovalAnswersOnlyTheRequestItShows) {
    Calls calls;
    auto view = shown(calls, asking(true, true));  // the cable offer wins
    EXPECT_EQ(view->shownPage().title, "Allow Ada?");
    // Trusting an iPad is never Return's doing.
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_TRUE(calls.paired.empty());
    auto* allow = button(view.get(), "Allow");
    ASSERT_NE(allow, nullptr);
    QTest::mouseClick(allow, Qt::LeftButton);
    EXPECT_EQ(calls.paired, std::vector<std::string>{iPadHex});
    QTest::mouseClick(button(view.get(), "Not now"), Qt::LeftButton);
    EXPECT_EQ(calls.dismissed, std::vector<std::string>{iPadHex});
    EXPECT_TRUE(calls.wifi.empty());

    // The offer went; the Wi-Fi question shows, and its answers name it with its code.
    view->setState(asking(false, true));
    EXPECT_EQ(view->shownPage().title, "Allow Bo?");
    QTest::mouseClick(button(view.get(), "Not now"), Qt::LeftButton);
    QTest::mouseClick(button(view.get(), "Allow"), Qt::LeftButton);
    ASSERT_EQ(calls.wifi.size(), 2u);
    EXPECT_EQ(calls.wifi[0], (WifiAllowAnswer{wifiHex, "1234-5678", false}));
    EXPECT_EQ(calls.wifi[1], (WifiAllowAnswer{wifiHex, "1234-5678", true}));
    // An answer to this question does not fit a question that replaced it.
    EXPECT_FALSE(calls.wifi[1].answers(
        vellox::receiver::WifiAllowQuestion{"Bo", "9999-0000", std::string(64, 'c')}));
    EXPECT_EQ(calls.paired.size(), 1u);

    // The code is shown and cannot be selected.
    for (auto* label : view->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textInteractionFlags() & Qt::TextSelectableByMouse, 0)
            << label->text().toStdString();
    }
}

// After "Allow" the receiver reports the link before the Pencil takes control, and without a
// name: the window follows the panel to connected, and names the iPad as the panel does.
TEST(OnboardingView, FollowsTheLinkAfterAllow) {
    Calls calls;
    auto view = shown(calls, asking(true, false));
    view->setAdvanceDelay(std::chrono::milliseconds(30));
    QTest::mouseClick(button(view.get(), "Allow"), Qt::LeftButton);
    WelcomeState linked;
    linked.status.links = 1;
    linked.status.trustedLinks = 1;
    linked.status.trustedIPads = {vellox::receiver::TrustedDevice{}};
    view->setState(linked);
    // Named as the panel names a link no Pencil controls yet.
    EXPECT_EQ(view->shownPage().title, "iPad is connected");
    auto* pill = child<StatusPill>(view.get());
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text(), QString::fromUtf8("iPad \u00B7 Connected"));
    QTRY_COMPARE(view->page(), Page::accessibility);
}

TEST(OnboardingView, MarksTheWelcomeSurfaceOnlyOnChanges) {
    Calls calls;
    auto view = shown(calls, WelcomeState{});
    view->show();
    view->hide();
    view->hide();
    view->show();
    using P = std::pair<std::string, bool>;
    EXPECT_EQ(calls.surfaces,
              (std::vector<P>{{"welcome", true}, {"welcome", false}, {"welcome", true}}));
    QTest::mouseClick(button(view.get(), "Set up later"), Qt::LeftButton);
    EXPECT_EQ(calls.done, 1);
}

// The view as the active window, so its keys and focus act as they do for the user.
std::unique_ptr<OnboardingView> active(Calls& calls, const WelcomeState& state) {
    auto view = shown(calls, state);
    QApplication::setActiveWindow(view.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    return view;
}

QString focusedName() {
    QWidget* at = QApplication::focusWidget();
    return at ? QAccessible::queryAccessibleInterface(at)->text(QAccessible::Name) : QString();
}

// Escape leaves the welcome open and answers nothing, on the first page as on the cable's and the
// Wi-Fi question, wherever the focus stands: closing would end the tour for good, and Not now
// would hold until the program restarts.
TEST(OnboardingView, EscapeLeavesTheWelcomeOpenAndAnswersNothing) {
    struct Case {
        const char* name;
        WelcomeState state;
        const char* focusOn;  // a button's title; null: the window itself
    };
    const Case cases[] = {
        {"the first page, focus on the window", WelcomeState{}, nullptr},
        {"the first page, focus on Set up later", WelcomeState{}, "Set up later"},
        {"the cable's question, focus on Not now", asking(true, false), "Not now"},
        {"the Wi-Fi question, focus on Allow", asking(false, true), "Allow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        // In a frame of its own, as the program shows it: its close would end the tour.
        QWidget frame;
        auto* view = new OnboardingView(recording(calls));
        (new QVBoxLayout(&frame))->addWidget(view);
        view->setState(c.state);
        frame.show();
        QApplication::setActiveWindow(&frame);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
        if (c.focusOn) {
            QAbstractButton* focus = button(view, QString::fromUtf8(c.focusOn));
            ASSERT_NE(focus, nullptr);
            focus->setFocus(Qt::TabFocusReason);
        }
        const MacWelcome::Page page = view->page();
        QWidget* at = QApplication::focusWidget();
        QTest::keyClick(c.focusOn && at ? at : &frame, Qt::Key_Escape);
        EXPECT_TRUE(frame.isVisible());
        EXPECT_EQ(view->page(), page);
        EXPECT_TRUE(calls.dismissed.empty());
        EXPECT_TRUE(calls.wifi.empty());
        EXPECT_TRUE(calls.paired.empty());
        EXPECT_EQ(calls.done, 0);
        EXPECT_EQ(view->shownPage().approval.has_value(),
                  c.state.status.cableOffer || c.state.status.wifiAllow);
    }
}

// The focus goes where the user acts next: into a question as it opens (its code first), and
// onto the first control of each new page.
TEST(OnboardingView, ANewPageOrQuestionTakesTheFocusOnItsFirstControl) {
    Calls calls;
    auto view = active(calls, WelcomeState{});
    view->setAdvanceDelay(std::chrono::milliseconds(20));
    view->setAccessibilityGuide([] { return makeAccessibilityGuideView(false, 1.0, {}, {}); });
    button(view.get(), "Set up later")->setFocus(Qt::TabFocusReason);
    view->setState(asking(true, false));
    const std::string code = *PairingShortCode::cableCode(macHex, iPadHex);
    EXPECT_EQ(focusedName().toStdString(), KitTexts::spokenCode("Code", code));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focusedName(), QStringLiteral("Not now"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focusedName(), QStringLiteral("Allow"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(calls.paired, std::vector<std::string>{iPadHex});
    view->setState(controlledBy("Ada", false));
    QTRY_COMPARE(view->page(), Page::accessibility);
    EXPECT_EQ(focusedName(), QStringLiteral("Allow"));  // the guide's: asks for input access
    EXPECT_TRUE(focusRingVisible(QApplication::focusWidget()));
    WelcomeState allowed = controlledBy("Ada", true);
    view->setState(allowed);
    button(view.get(), "Next")->click();
    EXPECT_EQ(view->page(), Page::ready);
    EXPECT_EQ(focusedName(), QStringLiteral("Start drawing"));
}

// A damaged identity: the page says so in its title and offers the remedy its words name, as the
// panel, which may be out of sight in the tray, does.
TEST(OnboardingView, ABlockedPairingOffersItsRemedy) {
    Calls calls;
    int forgotten = 0;
    WelcomeActions actions = recording(calls);
    actions.forgetAllIPads = [&forgotten] { ++forgotten; };
    OnboardingView view(std::move(actions));
    WelcomeState state;
    state.status.usbDevices = 1;
    state.status.trustProblem = "This computer's link identity is damaged (certificate). Choose "
                                "Forget all iPads to make a new one; every iPad then pairs again.";
    view.setState(state);
    view.show();
    EXPECT_EQ(view.shownPage().title, "Pairing unavailable");
    EXPECT_EQ(view.shownPage().subtitle, *state.status.trustProblem);
    ASSERT_NE(button(&view, "Set up later"), nullptr);
    // It acts at once, and says so to a screen reader.
    EXPECT_EQ(button(&view, "Forget all iPads")->accessibleDescription().toStdString(),
              IPadPageTexts::forgetAllHint);
    QTest::mouseClick(button(&view, "Forget all iPads"), Qt::LeftButton);
    EXPECT_EQ(forgotten, 1);
    EXPECT_EQ(calls.done, 0);
}

// On a screen too short for its page, the page scrolls with its bar in the window's margin: the
// text keeps its width and as much room beside the bar as the other margin has.
TEST(OnboardingView, AScrollingPageKeepsItsTextClearOfTheBar) {
    Calls calls;
    auto view = shown(calls, asking(true, false));
    const int wanted = view->sizeHint().height();
    // As a screen with no more room than the least height places it.
    OnboardingView* placed = view.get();
    view->setWantedSizeChanged(
        [placed] { placed->resize(OnboardingView::windowWidth, OnboardingView::leastHeight); });
    view->resize(OnboardingView::windowWidth, OnboardingView::leastHeight);
    QApplication::processEvents();
    QScrollBar* bar = view->pageArea()->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible()) << "a page of " << wanted << " fits in "
                                  << OnboardingView::leastHeight;
    QLabel* subtitle = nullptr;
    for (auto* label : view->pageArea()->widget()->findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("It wants to draw"))) subtitle = label;
    ASSERT_NE(subtitle, nullptr);
    const int textRight = subtitle->mapTo(view.get(), QPoint(subtitle->width(), 0)).x();
    const int barLeft = bar->mapTo(view.get(), QPoint()).x();
    const int textLeft = subtitle->mapTo(view.get(), QPoint()).x();
    EXPECT_GE(barLeft - textRight, 16);
    EXPECT_EQ(view->width() - textRight, textLeft);  // the text keeps its width
}

TEST(WelcomeProgressBar, ClampsWhatItDraws) {
    WelcomeProgressBar bar;
    bar.resize(90, 5);
    for (double p : {-0.5, 1.7}) {
        bar.setProgress(p, "Step 1 of 3");
        QImage image(90, 5, QImage::Format_ARGB32);
        image.fill(Qt::black);
        bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // The far right end is filled only for a full bar.
        const QColor end = image.pixelColor(image.width() - 3, 2);
        EXPECT_EQ(end.lightness() > 200, p > 1) << p;
    }
    EXPECT_EQ(bar.accessibleName(), "Welcome progress");
}

}  // namespace
