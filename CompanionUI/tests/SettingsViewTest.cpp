/*
 * Drives whole SettingsView windows through tab changes, new states and key presses, then checks
 * the widgets that result. A test hands the view a shell state, a map from tab to page factory and
 * the tab to open on; the view runs a factory when its tab is shown. Rail and window react to the
 * view's setState, while an IPadSection page has a setState of its own. Scrolling and the removal
 * of old pages wait for later events, so tests deliver those before they look. The motion policy
 * is static, and tests that change it set still frames again at their end.
 */
#include "CompanionUI/SettingsView.h"
#include "CompanionUI/IPadSection.h"
#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/KitFocus.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/SettingsRail.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellox::companion {
namespace {

using Tone = CompanionStatus::Tone;
using Signal = CompanionStatus::Signal;

SettingsShellState shell(Tone tone = Tone::live) {
    SettingsShellState state;
    state.tone = tone;
    state.headline = "Drawing";
    return state;
}

// An iPad page tall enough to scroll, with the two reveal blocks near its end.
QWidget* tallIPadPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* spacer = new QWidget;
    // The first block's bottom ends at least 1300 pixels down (1200 + 100, plus margins and
    // spacing), so a reveal has to move the scroll bar.
    spacer->setFixedHeight(1200);
    column->addWidget(spacer);
    for (const char* name : {"pairing.code", "pairing.cable"}) {
        auto* block = new QWidget;
        block->setObjectName(QString::fromLatin1(name));
        block->setFixedHeight(100);
        column->addWidget(block);
    }
    auto* tail = new QWidget;
    // Room below the blocks keeps their scroll targets short of the bar's maximum, so a jump to
    // the page's end cannot pass for a reveal.
    tail->setFixedHeight(600);
    column->addWidget(tail);
    return page;
}

TEST(SettingsViewTest, BuildsEachPageFreshAndFallsBackToThePlaceholder) {
    int built = 0;
    SettingsPages pages;
    // Only this tab has a factory; the other two tabs used here show the placeholder.
    pages[SettingsTab::general] = [&built] {
        ++built;
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("general.page"));
        return page;
    };
    SettingsView view(shell(), pages, SettingsTab::ipad);
    EXPECT_EQ(view.page()->objectName(), QStringLiteral("settings.placeholder"));
    EXPECT_TRUE(view.rail()->item(SettingsTab::ipad)->active());

    view.selectTab(SettingsTab::general);
    // The count is 1 after the first selection, so the constructor ran no factory for a tab it was
    // not opening.
    EXPECT_EQ(built, 1);
    EXPECT_EQ(view.page()->objectName(), QStringLiteral("general.page"));
    EXPECT_TRUE(view.rail()->item(SettingsTab::general)->active());
    EXPECT_FALSE(view.rail()->item(SettingsTab::ipad)->active());

    view.selectTab(SettingsTab::general);  // the same tab keeps its page
    EXPECT_EQ(built, 1);
    view.rail()->item(SettingsTab::about)->click();
    EXPECT_EQ(view.tab(), SettingsTab::about);
    // Coming back from About builds the page a second time; the first one was not kept for reuse.
    view.rail()->item(SettingsTab::general)->click();
    EXPECT_EQ(built, 2);
    // No event loop runs here to deliver the deleteLater events, so they are sent by hand.
    // Otherwise the first general page could still be a child of the view, and the search below
    // would find 2.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // old pages go later
    EXPECT_EQ(view.findChildren<QWidget*>(QStringLiteral("general.page")).size(), 1);
}

TEST(SettingsViewTest, RailShowsTheLinkOnTheIPadItemOnly) {
    SettingsView view(shell(Tone::attention), {}, SettingsTab::ipad);
    const auto& items = view.rail()->items();
    // The size is asserted because the lines below index into the items.
    ASSERT_EQ(items.size(), SettingsTabs::count);
    ASSERT_NE(items[0]->badge(), nullptr);
    // The badge has its own scale: the attention tone comes out as the failed signal, while paused
    // stays paused.
    EXPECT_EQ(items[0]->badge()->signal(), Signal::failed);
    EXPECT_EQ(items[0]->accessibleDescription(), QStringLiteral("Drawing"));
    // Starts at 1 because item 0 is the iPad's, the one that carries the badge and the headline.
    for (std::size_t i = 1; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->badge(), nullptr);
        EXPECT_TRUE(items[i]->accessibleDescription().isEmpty());
    }
    auto paused = shell(Tone::paused);
    paused.headline = "Paused";
    view.setState(paused);
    EXPECT_EQ(items[0]->badge()->signal(), Signal::paused);
    EXPECT_EQ(items[0]->accessibleDescription(), QStringLiteral("Paused"));
}

TEST(SettingsViewTest, WaitingBadgePulsesUnlessMotionIsReduced) {
    // The first flag is what differs between the two halves of this test: false lets the waiting
    // badge pulse, true keeps it steady.
    KitAnimator::setPolicy({false, false});
    {
        SettingsView view(shell(Tone::waiting), {}, SettingsTab::ipad);
        view.show();
        EXPECT_TRUE(view.rail()->item(SettingsTab::ipad)->badge()->dim());
        view.setState(shell(Tone::live));
        EXPECT_FALSE(view.rail()->item(SettingsTab::ipad)->badge()->dim());
        // No events run between setState and this check, so the dot must be back at full opacity
        // at once, not fade there.
        EXPECT_EQ(view.rail()->item(SettingsTab::ipad)->badge()->dotOpacity(), 1.0);
    }
    // The first view has gone out of scope, so the new policy meets only a view built under it.
    KitAnimator::setPolicy({true, false});
    {
        SettingsView view(shell(Tone::waiting), {}, SettingsTab::ipad);
        view.show();
        EXPECT_FALSE(view.rail()->item(SettingsTab::ipad)->badge()->dim());
    }
    KitAnimator::setPolicy(MotionPolicy::stillFrames());
}

TEST(SettingsViewTest, NewPageFadesInAndTheOldOneGoesAtOnce) {
    KitAnimator::setPolicy({false, false});
    SettingsView view(shell(), {}, SettingsTab::ipad);
    view.show();
    QWidget* old = view.page();
    view.selectTab(SettingsTab::about);
    // The old page is hidden at once but deleted later, which is why the pointer can still be read
    // here. The wait below also delivers deferred deletions, so do not use it after that.
    EXPECT_FALSE(old->isVisible());
    // Without an effect at the start, the wait below would succeed at once and prove no fade.
    ASSERT_NE(view.page()->graphicsEffect(), nullptr);
    // Fully in, the effect is removed (the fade takes 0.25 s; the wait allows for a busy machine).
    EXPECT_TRUE(
        QTest::qWaitFor([&view] { return view.page()->graphicsEffect() == nullptr; }, 5000));
    KitAnimator::setPolicy(MotionPolicy::stillFrames());
}

TEST(SettingsViewTest, RevealScrollsTheBlockBottomIntoViewOnTheNextTurn) {
    SettingsPages pages;
    pages[SettingsTab::ipad] = tallIPadPage;
    SettingsView view(shell(), pages, SettingsTab::ipad);
    view.show();
    QApplication::processEvents();
    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);

    auto withCode = shell();
    withCode.pairingCode = true;
    view.setState(withCode);
    EXPECT_EQ(bar->value(), 0);  // deferred
    QApplication::processEvents();
    auto* code = view.page()->findChild<QWidget*>(QStringLiteral("pairing.code"));
    // Measured in the scrolled widget's coordinates, which do not change as the bar moves. With a
    // block bottom at 1320 and a viewport 500 high, the bar must stand at 820.
    const int codeBottom = code->mapTo(view.scrollArea()->widget(), QPoint(0, code->height())).y();
    EXPECT_EQ(bar->value(), codeBottom - view.scrollArea()->viewport()->height());

    // A cable offer on another page: no scroll there; back on the iPad page it scrolls.
    view.selectTab(SettingsTab::about);
    // Copied from the state with the code, so the code stays open and the cable offer is the only
    // change.
    auto withCable = withCode;
    withCable.cableOffer = "ab12";
    view.setState(withCable);
    // An offer counts as revealed once its block has been scrolled to, not when it arrives; that
    // keeps it due for the return to the iPad tab.
    EXPECT_EQ(view.revealedCable(), std::nullopt);
    view.selectTab(SettingsTab::ipad);
    QApplication::processEvents();
    EXPECT_EQ(view.revealedCable(), "ab12");
    // Looked up afresh, since the return to the tab built a new page. The code is still open too,
    // yet the scroll ends at the cable's block.
    auto* cable = view.page()->findChild<QWidget*>(QStringLiteral("pairing.cable"));
    EXPECT_EQ(bar->value(),
              cable->mapTo(view.scrollArea()->widget(), QPoint(0, cable->height())).y() -
                  view.scrollArea()->viewport()->height());
}

TEST(SettingsViewTest, PendingRevealDiesWithTheWindow) {
    SettingsPages pages;
    pages[SettingsTab::ipad] = tallIPadPage;
    // On the heap, so that it can be deleted between the request to scroll and the turn that would
    // carry it out. Events must not be processed before the delete, or nothing would be pending.
    auto* view = new SettingsView(shell(), pages, SettingsTab::ipad);
    auto withCode = shell();
    withCode.pairingCode = true;
    view->setState(withCode);
    delete view;
    QApplication::processEvents();  // the deferred scroll must not touch the deleted view
}

IPadPageState twoIPads() {
    IPadPageState state;
    state.status.macFingerprint = "1111-2222-3333-4444";
    // Gives "iPad a" with 64 times a, and "iPad b" with 64 times b. The short fingerprint is the
    // same for both, so only the name and the long string tell them apart.
    for (char fill : {'a', 'b'})
        state.status.trustedIPads.push_back(
            {"iPad " + std::string(1, fill), "AAAA-BBBB", std::string(64, fill), false, ""});
    return state;
}

// Returns the first button with exactly this text, or null. A widget counts as visible only when
// its window is shown, so call show() first.
QAbstractButton* buttonTitled(QWidget* root, const QString& title) {
    for (auto* b : root->findChildren<QAbstractButton*>())
        if (b->text() == title && b->isVisible()) return b;
    return nullptr;
}

// Escape on an iPad's question ("Pair <iPad>?", "Allow <iPad>?") closes the window and answers
// nothing, as Not now would hold until the program restarts; the window opened again asks it
// still. A question whose cancel changes nothing ("Remove 2 iPads?") is answered with Cancel first.
TEST(SettingsViewTest, EscapeLeavesAnIPadsQuestionOpenAndAnswersOnlyARemovalsCancel) {
    std::vector<std::string> calls;
    IPadPageActions actions;
    // Each action logs its own name, so an empty list at the end shows that no question was
    // answered, either way.
    actions.forgetAllIPads = [&calls] { calls.push_back("forget all"); };
    actions.dismissCableOffer = [&calls] { calls.push_back("not now cable"); };
    actions.pairCableOffer = [&calls] { calls.push_back("pair"); };
    actions.answerWifiAllow = [&calls](const WifiAllowAnswer& a) {
        calls.push_back(a.allow ? "allow wifi" : "not now wifi");
    };
    IPadPageState asking = twoIPads();
    // Ada's 64 c's match neither listed iPad, while Bo's 64 b's are those of iPad b: one question
    // is about a new device, the other about a listed one.
    asking.status.cableOffer =
        receiver::TrustedDevice{"Ada", "AAAA-BBBB-CCCC-DDDD", std::string(64, 'c'), true, ""};
    asking.status.wifiAllow = receiver::WifiAllowQuestion{"Bo", "4821-0937", std::string(64, 'b')};
    IPadSection* page = nullptr;
    SettingsPages pages;
    // Each view built overwrites the pointer, so it belongs to the latest view only. The state is
    // read by reference, and each window therefore opens with both questions.
    pages[SettingsTab::ipad] = [&] { return page = new IPadSection(asking, actions); };
    // An answer of each question, found by the question it describes.
    const std::pair<QString, QString> answers[] = {{"Pair", "Pair Ada?"}, {"Not now", "Allow Bo?"}};
    for (const auto& [title, question] : answers) {
        SCOPED_TRACE(question.toStdString());
        SettingsView view(shell(), pages, SettingsTab::ipad);
        view.show();
        // Focus and QApplication::focusWidget() depend on an active window, so the test waits for
        // that before it sends keys.
        QApplication::setActiveWindow(&view);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        QAbstractButton* answer = nullptr;
        // The title alone is not enough, since both questions can be put off; the accessible
        // description says which question a button belongs to.
        for (auto* b : view.findChildren<QAbstractButton*>())
            if (b->text() == title && b->accessibleDescription() == question) answer = b;
        ASSERT_NE(answer, nullptr);
        answer->setFocus(Qt::TabFocusReason);
        QTest::keyClick(answer, Qt::Key_Escape);
        EXPECT_FALSE(view.isVisible());
        EXPECT_TRUE(calls.empty());
    }
    SettingsView again(shell(), pages, SettingsTab::ipad);
    again.show();
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("pairing.cable")));
    EXPECT_NE(buttonTitled(&again, QStringLiteral("Allow")), nullptr);

    QApplication::setActiveWindow(&again);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&again));
    buttonTitled(&again, QStringLiteral("Remove all iPads"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(page->removeAll().confirming);
    // The focus widget is asked for again before each key, as opening or cancelling the question
    // may move the focus. The first Escape cancels the question and leaves the window open; the
    // second closes the window.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(page->removeAll().confirming);
    EXPECT_TRUE(again.isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(again.isVisible());
    EXPECT_TRUE(calls.empty());
}

// A damaged identity, opened on a short window: the page's own row, why nothing can pair with
// its way out, leads what is in sight, and the Wi-Fi row points to it rather than saying it all.
TEST(SettingsViewTest, ADamagedIdentityLeadsWhatIsInSight) {
    IPadPageState state = twoIPads();
    state.status.trustProblem =
        "This computer's link identity is damaged (/home/sam/.local/share/vellox/secrets: "
        "certificate). Choose Forget all iPads to make a new one; every iPad then pairs again.";
    // The Wi-Fi failure carries the very text of the trust problem, the case in which the row must
    // show the short wording instead.
    state.status.wifi = receiver::ReceiverStatus::Transport::failed(*state.status.trustProblem);
    SettingsPages pages;
    pages[SettingsTab::ipad] = [state] { return new IPadSection(state, {}); };
    SettingsView view(shell(), pages, SettingsTab::ipad);
    view.resize(SettingsView::minimumWidth, SettingsView::minimumHeight);
    view.show();
    QAbstractButton* forgetAll = nullptr;
    QWidget* viewport = view.scrollArea()->viewport();
    // The whole widget must fit: in a viewport 300 high, a button 40 high at y 270 ends at 310 and
    // fails. mapTo needs the viewport to be an ancestor of the widget, so pass only widgets of the
    // page.
    auto inSight = [&](QWidget* w) {
        const QRect at(w->mapTo(viewport, QPoint()), w->size());
        return viewport->rect().contains(at);
    };
    EXPECT_TRUE(QTest::qWaitFor([&] {
        forgetAll = buttonTitled(&view, QStringLiteral("Forget all iPads"));
        return forgetAll && inSight(forgetAll);
    }));
    // Counted because the check inside the loop would pass unnoticed if no Wi-Fi row were found.
    int wifiRows = 0;
    for (auto* widget : view.findChildren<QWidget*>())
        if (auto* row = dynamic_cast<MacToggleRow*>(widget);
            row && row->titleLabel()->text() == QStringLiteral("Wi-Fi")) {
            ++wifiRows;
            EXPECT_EQ(row->valueText().toStdString(), IPadPageTexts::wifiBlocked);
        }
    EXPECT_EQ(wifiRows, 1);
}

// The focus on the open code's Stop when a damaged identity takes the code's row away lands on
// nothing that acts at once: never on Forget all iPads, which forgets every iPad with no question,
// but on what only shows (a paired iPad's fingerprint, else the page's rail item), ringed and in
// sight, on a short window.
TEST(SettingsViewTest, TheFocusLeftByARowThatGoesLandsOnNothingThatActs) {
    struct Case {
        const char* name;
        IPadPageState state;
        QString expected;
    };
    IPadPageState none;
    none.status.macFingerprint = "1111-2222-3333-4444";
    // The expected text is the accessible name, in which the hyphen of AAAA-BBBB is a space. The
    // second case lists no iPads, so the focus has to leave the page for the rail.
    const Case cases[] = {
        {"with paired iPads", twoIPads(), QStringLiteral("iPad a fingerprint AAAA BBBB")},
        {"with none", none, QStringLiteral("iPad")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IPadPageState state = c.state;
        state.status.pairingCode = "483 920";
        state.status.pairingSecondsLeft = 100;
        IPadSection* page = nullptr;
        SettingsPages pages;
        pages[SettingsTab::ipad] = [&] { return page = new IPadSection(state, {}); };
        SettingsView view(shell(), pages, SettingsTab::ipad);
        view.resize(SettingsView::minimumWidth, SettingsView::minimumHeight);
        view.show();
        QApplication::setActiveWindow(&view);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        QAbstractButton* stop = buttonTitled(&view, QStringLiteral("Stop"));
        ASSERT_NE(stop, nullptr);
        stop->setFocus(Qt::TabFocusReason);
        // The pairing code stays set in the state; it is the trust problem that makes the page
        // drop the code's row, and Stop with it.
        state.status.trustProblem = "This computer's link identity is damaged "
                                    "(/home/sam/.local/share/vellox/secrets: certificate). Choose "
                                    "Forget all iPads to make a new one; every iPad then pairs "
                                    "again.";
        // With this computer's own fingerprint gone, the focus cannot settle there either.
        state.status.macFingerprint.reset();
        page->setState(state);
        // Two passes, so that work queued during the first, such as a timer it starts, can run as
        // well.
        QApplication::processEvents();
        QApplication::processEvents();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // Asked through the accessibility interface, which can take the name from a widget's text
        // where accessibleName() is not set.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(focus)->text(QAccessible::Name),
                  c.expected);
        EXPECT_NE(focus, buttonTitled(&view, QStringLiteral("Forget all iPads")));
        EXPECT_TRUE(quietStop(focus));
        EXPECT_TRUE(focusRingVisible(focus));
        // The rail item lies outside the scrolled widget, where mapTo to the viewport would not be
        // valid, so only a focus inside the page is checked for being in sight.
        if (view.scrollArea()->widget()->isAncestorOf(focus)) {
            QWidget* viewport = view.scrollArea()->viewport();
            EXPECT_TRUE(
                viewport->rect().contains(QRect(focus->mapTo(viewport, QPoint()), focus->size())));
        }
    }
}

}  // namespace
}  // namespace vellox::companion
