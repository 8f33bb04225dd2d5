#include "CompanionUI/IPadSection.h"

#include "CompanionUI/KitFocus.h"

#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacStatus.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacSwitch.h"
#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/PairingCodeView.h"
#include "CompanionUI/SettingsView.h"
#include "CompanionUI/WifiAllowRow.h"

#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace vellox::companion {
namespace {

template <typename T> std::vector<T*> all(QWidget* root) {
    std::vector<T*> found;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(w); t && w->isVisibleTo(root)) found.push_back(t);
    return found;
}

MacButton* titled(QWidget* root, const QString& title) {
    for (auto* b : all<MacButton>(root))
        if (b->text() == title) return b;
    return nullptr;
}

bool shows(QWidget* root, const QString& text) {
    for (auto* label : all<QLabel>(root))
        if (label->text() == text) return true;
    return false;
}

void settle() {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

receiver::TrustedDevice device(char fill, const char* pairedBy = "") {
    return {"Vellox iPad " + std::string(1, fill), "AAAA-BBBB-CCCC-DDDD", std::string(64, fill),
            false, pairedBy};
}

struct Calls {
    std::vector<std::string> log;
    IPadPageActions actions() {
        IPadPageActions a;
        a.setUseUSB = [this](bool on) { log.push_back(on ? "usb on" : "usb off"); };
        a.setPairingScope = [this](PairingScope s) {
            log.push_back(s == PairingScope::public_ ? "public" : "home");
        };
        a.openPairing = [this] { log.push_back("open"); };
        a.closePairing = [this] { log.push_back("close"); };
        a.pairCableOffer = [this] { log.push_back("pair cable"); };
        a.dismissCableOffer = [this] { log.push_back("dismiss cable"); };
        a.forgetIPad = [this](const std::string& hex) {
            log.push_back("forget " + hex.substr(0, 2));
        };
        a.forgetAllIPads = [this] { log.push_back("forget all"); };
        a.devicesSurface = [this](bool open) {
            log.push_back(open ? "surface open" : "surface closed");
        };
        return a;
    }
};

TEST(IPadSectionTest, NoIPadPairButtonScopeSwitchAndTheDevicesSurface) {
    Calls calls;
    IPadPageState state;
    state.status.usb = receiver::ReceiverStatus::Transport::ready();
    auto* page = new IPadSection(state, calls.actions());
    EXPECT_TRUE(shows(page, QStringLiteral("No iPad yet")));
    EXPECT_TRUE(shows(page, QStringLiteral("Listening. No iPad on the cable.")));
    EXPECT_EQ(titled(page, QStringLiteral("Remove all iPads")), nullptr);
    page->show();
    // An iPad plugged in changes the USB row in place: the same switch says the new value.
    auto* usb = all<MacToggleRow>(page).front();
    state.status.usbDevices = 1;
    page->setState(state);
    EXPECT_EQ(all<MacToggleRow>(page).front(), usb);
    EXPECT_EQ(usb->valueText(), QStringLiteral("1 iPad on the cable"));
    EXPECT_TRUE(shows(page, QStringLiteral("iPad on the cable")));
    titled(page, QStringLiteral("Pair"))->click();
    for (auto* sw : all<MacSwitch>(page))
        if (sw->optionCount() == 2 && !dynamic_cast<MacOnOff*>(sw)) {
            QPoint publicSegment(static_cast<int>(sw->width() * 0.75), sw->height() / 2);
            QTest::mouseClick(sw, Qt::LeftButton, {}, publicSegment);
        }
    page->hide();
    delete page;
    EXPECT_EQ(calls.log,
              (std::vector<std::string>{"surface open", "open", "public", "surface closed"}));
}

// With no receiver running (its data folder's path a file, or taken by another program), the
// page tells the panel's story: why, in full, where the page leads; no Pair that would do
// nothing, and no word on paired iPads it cannot read. The route switches and who can ask are
// settings, kept for the next start: they show, without a live state, and their changes are
// saved. It all comes back with a receiver.
TEST(IPadSectionTest, WithoutAReceiverThePageSaysWhyAndKeepsOnlyItsSettings) {
    Calls calls;
    const std::string why =
        "The data folder /home/sam/.local/share/vellox is a file, not a folder. Move the file "
        "away, then start Stylora again.";
    IPadPageState state;
    state.startFailure = why;
    state.companion = CompanionStatus::notStarted(why);
    auto* page = new IPadSection(state, calls.actions());
    page->resize(560, page->heightForWidth(560));
    page->show();
    QApplication::processEvents();
    EXPECT_TRUE(shows(page, QString::fromStdString(state.companion.device)));
    EXPECT_FALSE(shows(page, QStringLiteral("No iPad yet")));
    // The cause, whole and wrapping, under the title that leads the page.
    QLabel* cause = nullptr;
    for (auto* label : all<QLabel>(page))
        if (label->accessibleName() == QString::fromStdString(why)) cause = label;
    ASSERT_NE(cause, nullptr);
    EXPECT_TRUE(cause->wordWrap());
    EXPECT_LT(cause->mapTo(page, QPoint()).y(), 80);
    const std::vector<MacToggleRow*> routes = all<MacToggleRow>(page);
    ASSERT_EQ(routes.size(), 2u);
    for (MacToggleRow* route : routes) {
        EXPECT_TRUE(route->valueText().isEmpty()) << route->valueText().toStdString();
        EXPECT_FALSE(route->accessibleDescription().contains(QStringLiteral("Advertised")))
            << route->accessibleDescription().toStdString();
    }
    auto* scope = page->findChild<MacSwitch*>(QStringLiteral("pairing.scope"));
    ASSERT_NE(scope, nullptr);
    EXPECT_TRUE(scope->isVisibleTo(page));
    EXPECT_EQ(scope->accessibleName(), QStringLiteral("Who can ask"));
    routes.front()->flip();
    QTest::keyClick(scope->stop(), Qt::Key_Right);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"surface open", "usb off", "public"}));
    for (const char* control : {"Pair", "Forget", "Remove all iPads", "Forget all iPads"})
        EXPECT_EQ(titled(page, QString::fromUtf8(control)), nullptr) << control;
    for (auto* label : all<QLabel>(page))
        EXPECT_FALSE(label->text().contains(QStringLiteral("paired")))
            << label->text().toStdString();

    // Taken over after two iPads were paired: the same story, the list not denied.
    state.status.trustedIPads = {device('a'), device('b')};
    page->setState(state);
    EXPECT_EQ(titled(page, QStringLiteral("Forget")), nullptr);
    EXPECT_FALSE(shows(page, QStringLiteral("No iPad is paired yet.")));

    IPadPageState running;
    running.status.usb = receiver::ReceiverStatus::Transport::ready();
    page->setState(running);
    QApplication::processEvents();
    EXPECT_TRUE(shows(page, QStringLiteral("No iPad yet")));
    EXPECT_FALSE(cause->isVisible());
    EXPECT_EQ(all<MacToggleRow>(page).size(), 2u);
    EXPECT_NE(titled(page, QStringLiteral("Pair")), nullptr);
    delete page;
}

// The receiver publishes an open code once with its expiry; the page counts the seconds down
// itself while it is shown, waking as they drop, and not at all while it is hidden.
TEST(IPadSectionTest, CountsTheOpenCodeDownFromItsExpiryWhileShown) {
    Calls calls;
    constexpr uint64_t ms = 1'000'000;
    uint64_t now = 5'000'000 * ms;
    IPadPageState state;
    state.status.pairingCode = "483 920";
    state.status.pairingSecondsLeft = 120;
    state.status.pairingExpiresAt = now + 61'500 * ms;
    IPadSection page(state, calls.actions());
    page.setClock([&now] { return now; });
    EXPECT_EQ(page.pairingSecondsLeft(), 62);
    EXPECT_TRUE(shows(&page, QStringLiteral("1:02 left")));
    auto* timer = page.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive());
    page.show();
    ASSERT_TRUE(timer->isActive());
    EXPECT_NEAR(timer->interval(), 501, 1);  // when 62 becomes 61
    QPointer<PairingCodeView> code = all<PairingCodeView>(&page).front();
    now += 600 * ms;
    for (int i = 0; i < 100 && !shows(&page, QStringLiteral("1:01 left")); ++i)
        QTest::qWait(50);
    EXPECT_TRUE(shows(&page, QStringLiteral("1:01 left")));
    settle();
    EXPECT_TRUE(code) << "a tick changes the note, not the code";
    EXPECT_NEAR(timer->interval(), 901, 1);
    page.hide();
    EXPECT_FALSE(timer->isActive());
    // Expired: none left is shown until the receiver says the code is gone.
    now += 70'000 * ms;
    page.show();
    QApplication::processEvents();
    EXPECT_TRUE(shows(&page, QStringLiteral("0:00 left")));
    EXPECT_FALSE(timer->isActive());
}

// While the data folder is away the open code stays, and above the pairing state the page says
// that no pairing can be stored now; the iPads that must pair again with a new identity are said
// there too. "Ready to pair" is followed by its code, with nothing between them. Both notes go
// with their status, and the code with them stays as it was.
TEST(IPadSectionTest, AFolderAwayAndIPadsToPairAgainAreSaidAboveThePairingState) {
    Calls calls;
    IPadPageState state;
    state.status.pairingCode = "483 920";
    state.status.pairingSecondsLeft = 61;
    const std::string away = "The data folder /home/ana/.local/share/vellox is gone: no pairing or "
                             "Forget can be stored until it is put back where it was.";
    state.status.dataFolderAway = away;
    state.status.mustPairAgain = {"Vellox Ana's iPad"};
    IPadSection page(state, calls.actions());
    QPointer<QWidget> code = page.findChild<QWidget*>(QStringLiteral("pairing.code"));
    EXPECT_NE(code, nullptr);
    EXPECT_TRUE(shows(&page, QStringLiteral("Ready to pair")));
    EXPECT_TRUE(shows(&page, QStringLiteral("Pairing can't be stored now")));
    EXPECT_TRUE(shows(&page, QString::fromStdString(IPadPageTexts::wrappable(away))));
    EXPECT_TRUE(shows(&page, QStringLiteral("Pair again")));
    // Named as the list names it, with what brings it back on each route.
    EXPECT_TRUE(shows(&page, QStringLiteral("\u201CStylora Ana's iPad\u201D must pair again: this "
                                            "computer's link identity is new, and it knows only "
                                            "the one before. On the cable, choose Pair on the "
                                            "iPad. On Wi-Fi, choose Pair an iPad in Settings "
                                            "\u203A iPad, then Pair a Mac on the iPad.")));
    // The pairing block's rows as they are read and drawn, top to bottom.
    std::vector<QString> rows;
    for (QWidget* w : widgetsInLayoutOrder(&page)) {
        if (!w->isVisibleTo(&page)) continue;
        if (w == code) rows.push_back(QStringLiteral("the code"));
        if (auto* row = dynamic_cast<MacTitleRow*>(w)) rows.push_back(row->titleLabel()->text());
    }
    const std::vector<QString> pairing{QStringLiteral("Pairing can't be stored now"),
                                       QStringLiteral("Pair again"),
                                       QStringLiteral("Ready to pair"), QStringLiteral("the code")};
    EXPECT_NE(std::search(rows.begin(), rows.end(), pairing.begin(), pairing.end()), rows.end())
        << rows.size() << " rows";

    state.status.dataFolderAway.reset();
    state.status.mustPairAgain.clear();
    page.setState(state);
    settle();
    EXPECT_FALSE(shows(&page, QStringLiteral("Pairing can't be stored now")));
    EXPECT_FALSE(shows(&page, QStringLiteral("Pair again")));
    EXPECT_TRUE(code) << "the code's row stays as it was";
}

// "Pair again" is one state wherever it stands: the panel and the iPad page give it the same dot,
// the one of an iPad waiting for its pairing, not of a failure.
TEST(IPadSectionTest, PairAgainHasTheSameDotHereAsInThePanel) {
    const auto dotOf = [](QWidget* root) -> std::optional<CompanionStatus::Signal> {
        for (auto* row : all<MacTitleRow>(root)) {
            if (row->titleLabel()->text() != QStringLiteral("Pair again")) continue;
            for (QWidget* w : row->findChildren<QWidget*>())
                if (auto* dot = dynamic_cast<MacStatusDot*>(w)) return dot->signal();
        }
        return std::nullopt;
    };
    receiver::ReceiverStatus status;
    status.mustPairAgain = {"Test iPad", "Pad W"};
    Calls calls;
    IPadPageState pageState;
    pageState.status = status;
    IPadSection page(pageState, calls.actions());
    MenuPanelView panel(MenuPanelState::make(status, {}, true, false, 0, MenuGlass::solid,
                                             DisplayPanelState::hidden(), std::nullopt),
                        {});
    EXPECT_EQ(dotOf(&page), CompanionStatus::Signal::waiting);
    EXPECT_EQ(dotOf(&panel), CompanionStatus::Signal::waiting);
}

TEST(IPadSectionTest, TrustProblemWinsOverAnOpenCode) {
    Calls calls;
    IPadPageState state;
    state.status.pairingCode = "483 920";
    state.status.pairingSecondsLeft = 61;
    IPadSection page(state, calls.actions());
    EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("pairing.code")), nullptr);
    EXPECT_TRUE(shows(&page, QStringLiteral("1:01 left")));
    EXPECT_TRUE(shows(&page, QStringLiteral("Ready to pair")));
    titled(&page, QStringLiteral("Stop"))->click();

    state.status.trustProblem = "The link identity is damaged. Choose Forget all iPads to start "
                                "again.";
    state.status.trustedIPads = {device('a')};
    page.setState(state);
    settle();
    EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("pairing.code")), nullptr);
    EXPECT_TRUE(shows(&page, QStringLiteral("Pairing unavailable")));
    // No countdown of the code that cannot be used; the pairing help stays as it always reads.
    EXPECT_FALSE(shows(&page, QStringLiteral("1:01 left")));
    EXPECT_EQ(titled(&page, QStringLiteral("Pair")), nullptr);
    EXPECT_EQ(titled(&page, QStringLiteral("Stop")), nullptr);
    EXPECT_TRUE(std::ranges::any_of(all<QLabel>(&page), [](QLabel* label) {
        return label->text().startsWith(QStringLiteral("Pair an iPad shows a code and QR code"));
    }));
    // The way out is called what the receiver's texts call it and acts at once, beside the
    // guarded bottom control.
    ASSERT_NE(titled(&page, QStringLiteral("Remove all iPads")), nullptr);
    titled(&page, QStringLiteral("Forget all iPads"))->click();
    settle();
    EXPECT_EQ(calls.log, (std::vector<std::string>{"close", "forget all"}));
    EXPECT_FALSE(page.removeAll().confirming);
}

// Buttons whose titles alone do not say what they act on are described: the answers by their
// question, the open code's Stop, and Forget all iPads, which acts at once.
TEST(IPadSectionTest, ButtonsSayWhatTheyActOn) {
    Calls calls;
    IPadPageState state;
    state.status.cableOffer = device('c');
    state.status.pairingCode = "483 920";
    state.status.trustedIPads = {device('a')};
    IPadSection page(state, calls.actions());
    titled(&page, QStringLiteral("Remove all iPads"))->click();
    settle();
    std::map<QString, std::set<QString>> said;
    for (auto* b : all<MacButton>(&page))
        said[b->text()].insert(b->accessibleDescription());
    using Said = std::set<QString>;
    EXPECT_EQ(said[QStringLiteral("Not now")], Said{QStringLiteral("Pair Stylora iPad c?")});
    // The offer's Pair, and no other: without a trust problem the open code replaces the button.
    EXPECT_EQ(said[QStringLiteral("Pair")], Said{QStringLiteral("Pair Stylora iPad c?")});
    EXPECT_EQ(said[QStringLiteral("Stop")], Said{QString::fromUtf8(IPadPageTexts::stopHint)});
    EXPECT_EQ(said[QStringLiteral("Cancel")], Said{QStringLiteral("Remove 1 iPad?")});
    EXPECT_EQ(said[QStringLiteral("Remove")], Said{QStringLiteral("Remove 1 iPad?")});

    state.status.trustProblem =
        "The link identity is damaged. Choose Forget all iPads to make a new one.";
    page.setState(state);
    settle();
    ASSERT_NE(titled(&page, QStringLiteral("Forget all iPads")), nullptr);
    EXPECT_EQ(titled(&page, QStringLiteral("Forget all iPads"))->accessibleDescription(),
              QString::fromUtf8(IPadPageTexts::forgetAllHint));
}

TEST(IPadSectionTest, CableOfferIsTheRevealAnchor) {
    Calls calls;
    IPadPageState state;
    state.status.cableOffer = device('c');
    state.status.macFingerprint = "1111-2222-3333-4444";
    IPadSection page(state, calls.actions());
    auto* anchor = page.findChild<QWidget*>(QStringLiteral("pairing.cable"));
    ASSERT_NE(anchor, nullptr);
    EXPECT_TRUE(shows(anchor, QStringLiteral("Pair Stylora iPad c?")));
    EXPECT_NE(titled(anchor, QStringLiteral("Not now")), nullptr);
    bool thisMac = false;
    for (auto* row : all<MacRow>(&page))
        thisMac |= row->accessibleName() ==
                   QStringLiteral("This computer fingerprint 1111 2222 3333 4444");
    EXPECT_TRUE(thisMac);
    titled(&page, QStringLiteral("Not now"))->click();
    const auto buttons = all<MacButton>(&page);
    auto pairs = std::count_if(buttons.begin(), buttons.end(),
                               [](MacButton* b) { return b->text() == QStringLiteral("Pair"); });
    EXPECT_EQ(pairs, 2);  // the pair button and the offer's
}

// Forget acts at once on its own iPad; only removing them all asks first.
TEST(IPadSectionTest, ForgetActsAtOnceAndRemoveAllAsks) {
    Calls calls;
    IPadPageState state;
    state.status.trustedIPads = {device('a', "Paired by code"), device('b')};
    IPadSection page(state, calls.actions());
    auto forgets = std::vector<MacButton*>();
    for (auto* b : all<MacButton>(&page))
        if (b->text() == QStringLiteral("Forget")) forgets.push_back(b);
    ASSERT_EQ(forgets.size(), 2u);
    EXPECT_EQ(forgets[1]->accessibleName(), QStringLiteral("Forget Stylora iPad b"));
    forgets[1]->click();
    settle();
    EXPECT_EQ(calls.log, std::vector<std::string>{"forget bb"});
    EXPECT_EQ(titled(&page, QStringLiteral("Cancel")), nullptr);

    titled(&page, QStringLiteral("Remove all iPads"))->click();
    settle();
    EXPECT_TRUE(page.removeAll().confirming);
    EXPECT_TRUE(shows(&page, QStringLiteral("Remove 2 iPads?")));
    titled(&page, QStringLiteral("Cancel"))->click();
    settle();
    EXPECT_FALSE(page.removeAll().confirming);
    titled(&page, QStringLiteral("Remove all iPads"))->click();
    settle();
    titled(&page, QStringLiteral("Remove"))->click();
    settle();
    EXPECT_FALSE(page.removeAll().confirming);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"forget bb", "forget all"}));

    // Asked again, then the list empties: the question goes with the control.
    titled(&page, QStringLiteral("Remove all iPads"))->click();
    settle();
    state.status.trustedIPads.clear();
    page.setState(state);
    settle();
    EXPECT_FALSE(page.removeAll().confirming);
    EXPECT_EQ(titled(&page, QStringLiteral("Remove all iPads")), nullptr);
}

// A Remove all the list could not do is said on the page that asked, as a Forget's is, above the
// list that still holds the iPads, and the control is there to try again.
TEST(IPadSectionTest, ARemoveAllThatCouldNotBeDoneIsSaidOnThePage) {
    Calls calls;
    IPadPageState state;
    state.status.trustedIPads = {device('a'), device('b')};
    IPadSection page(state, calls.actions());
    titled(&page, QStringLiteral("Remove all iPads"))->click();
    settle();
    titled(&page, QStringLiteral("Remove"))->click();
    settle();
    ASSERT_EQ(calls.log, std::vector<std::string>{"forget all"});

    const std::string failure = "Could not forget the trusted iPads: the trusted-iPad list could "
                                "not be changed in /d (read-only file system). Make that disk "
                                "writable, then choose Remove all iPads again.";
    state.status.forgetAllFailure = failure;
    page.setState(state);
    settle();
    EXPECT_TRUE(shows(&page, QStringLiteral("Not forgotten")));
    EXPECT_TRUE(shows(&page, QString::fromStdString(IPadPageTexts::wrappable(failure))));
    EXPECT_NE(titled(&page, QStringLiteral("Remove all iPads")), nullptr);

    state.status.forgetAllFailure.reset();
    page.setState(state);
    settle();
    EXPECT_FALSE(shows(&page, QStringLiteral("Not forgotten")));
}

// The note on one iPad at a time keeps to two lines: the question "Remove 1 iPad?" with its
// answers goes under it, at the trailing edge, where beside it would squeeze the note (the least
// page); the shorter button stays beside it on the full page.
TEST(IPadSectionTest, TheRemovalQuestionGoesUnderTheNoteRatherThanSqueezeIt) {
    Calls calls;
    IPadPageState state;
    state.status.trustedIPads = {device('a')};
    for (const int width : {SettingsView::pageWidth, SettingsView::pageWidth - 80}) {
        SCOPED_TRACE(width);
        QWidget window;
        auto* box = new QVBoxLayout(&window);
        box->setContentsMargins(0, 0, 0, 0);
        auto* page = new IPadSection(state, calls.actions());
        box->addWidget(page);
        box->addStretch(1);  // as tall as it wants, as in the settings window's scrolling
        window.resize(width, 1400);
        window.show();
        QApplication::processEvents();
        KitLabel* note = nullptr;
        for (auto* label : all<KitLabel>(page))
            if (label->text().startsWith(QStringLiteral("One iPad controls the pen"))) note = label;
        ASSERT_NE(note, nullptr);
        const int twoLines = 2 * note->fontMetrics().lineSpacing() + 2;
        auto below = [&](QWidget* control) {
            return control->mapTo(page, QPoint()).y() >=
                   note->mapTo(page, QPoint()).y() + note->height();
        };
        MacButton* removeAll = titled(page, QStringLiteral("Remove all iPads"));
        ASSERT_NE(removeAll, nullptr);
        if (width == SettingsView::pageWidth) EXPECT_FALSE(below(removeAll));
        removeAll->click();
        settle();
        QApplication::processEvents();
        MacButton* remove = titled(page, QStringLiteral("Remove"));
        ASSERT_NE(remove, nullptr);
        EXPECT_LE(note->height(), twoLines);
        if (width < SettingsView::pageWidth) EXPECT_TRUE(below(remove));
        EXPECT_LE(remove->mapTo(page, QPoint(remove->width(), 0)).x(), page->width());
    }
}

// The page in an active window of its own.
struct Shown {
    QWidget window;
    IPadSection* page;
    Shown(const IPadPageState& state, IPadPageActions actions) {
        auto* box = new QVBoxLayout(&window);
        box->addWidget(page = new IPadSection(state, std::move(actions)));
        window.resize(560, 1400);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QWidget* focus() const { return QApplication::focusWidget(); }
    QString focusName() const {
        QWidget* at = focus();
        return at ? QAccessible::queryAccessibleInterface(at)->text(QAccessible::Name) : QString();
    }
};

// The stops Tab meets through the page, from its first, by their spoken names.
std::vector<QString> tabOrder(IPadSection* page) {
    std::vector<QString> order;
    for (QWidget* at = page->nextInFocusChain(); at != page; at = at->nextInFocusChain())
        if (page->isAncestorOf(at) && (at->focusPolicy() & Qt::TabFocus) && at->isVisible())
            order.push_back(QAccessible::queryAccessibleInterface(at)->text(QAccessible::Name));
    return order;
}

// The same stops as drawn: top to bottom by their middles, then left to right.
std::vector<QString> drawnOrder(IPadSection* page) {
    std::vector<std::pair<QPoint, QString>> stops;
    for (QWidget* at : page->findChildren<QWidget*>())
        if ((at->focusPolicy() & Qt::TabFocus) && at->isVisible())
            stops.emplace_back(at->mapTo(page, at->rect().center()),
                               QAccessible::queryAccessibleInterface(at)->text(QAccessible::Name));
    std::ranges::sort(stops, [](const auto& a, const auto& b) {
        return a.first.y() != b.first.y() ? a.first.y() < b.first.y() : a.first.x() < b.first.x();
    });
    std::vector<QString> order;
    for (const auto& stop : stops)
        order.push_back(stop.second);
    return order;
}

// An iPad on the cable offers to pair while the page is shown: the question takes the focus on
// its first control, and reads, as it is drawn, question, the key it speaks of, then its answers;
// Tab meets every stop of the page in the order drawn, though the question was made last.
TEST(IPadSectionTest, AQuestionThatOpensIsReadInOrderAndTakesTheFocus) {
    Calls calls;
    IPadPageState state;
    state.status.macFingerprint = "1111-2222-3333-4444";
    state.status.trustedIPads = {device('a')};
    Shown shown(state, calls.actions());
    QWidget* usb = all<MacToggleRow>(shown.page).front();
    usb->clearFocus();  // the window's first stop, given the focus without a ring as it opened
    usb->setFocus(Qt::TabFocusReason);

    ASSERT_TRUE(focusRingVisible(usb));
    state.status.cableOffer = device('c');
    shown.page->setState(state);
    QApplication::processEvents();
    EXPECT_EQ(shown.focusName(), QStringLiteral("Stylora iPad c fingerprint AAAA BBBB CCCC DDDD"));
    EXPECT_TRUE(focusRingVisible(shown.focus()));
    auto* question = shown.page->findChild<QWidget*>(QStringLiteral("pairing.cable"));
    ASSERT_NE(question, nullptr);
    auto top = [question](QWidget* w) { return w->mapTo(question, QPoint()).y(); };
    QWidget* title = nullptr;
    for (auto* label : all<KitLabel>(question))
        if (label->text() == QStringLiteral("Pair Stylora iPad c?")) title = label;
    ASSERT_NE(title, nullptr);
    EXPECT_LT(top(title), top(shown.focus()));
    EXPECT_LT(top(shown.focus()), top(titled(question, QStringLiteral("Not now"))));
    EXPECT_EQ(tabOrder(shown.page), drawnOrder(shown.page));

    // Opened by a pairing code, a later row too.
    state.status.pairingCode = "483 920";
    shown.page->setState(state);
    QApplication::processEvents();
    EXPECT_EQ(tabOrder(shown.page), drawnOrder(shown.page));
}

// Every code the page shows is a stop named with what it is, then the code group by group, and
// labelled by the name beside it.
TEST(IPadSectionTest, CodesAreNamedWithWhatTheyAre) {
    Calls calls;
    IPadPageState state;
    state.status.macFingerprint = "1111-2222-3333-4444";
    state.status.trustedIPads = {device('a', "Paired by code")};
    state.status.cableOffer = device('c');
    IPadSection page(state, calls.actions());
    std::vector<QString> names, labels;
    for (QWidget* at : page.findChildren<QWidget*>()) {
        if (!(at->focusPolicy() & Qt::TabFocus) || !dynamic_cast<QLabel*>(at)) continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(at);
        names.push_back(iface->text(QAccessible::Name));
        EXPECT_EQ(iface->text(QAccessible::Value), static_cast<QLabel*>(at)->text());
        for (const auto& [label, relation] : iface->relations(QAccessible::Label))
            labels.push_back(label->text(QAccessible::Name));
    }
    std::ranges::sort(names);
    std::ranges::sort(labels);
    EXPECT_EQ(names, (std::vector<QString>{
                         QStringLiteral("Stylora iPad a fingerprint AAAA BBBB CCCC DDDD"),
                         QStringLiteral("Stylora iPad c fingerprint AAAA BBBB CCCC DDDD"),
                         QStringLiteral("This computer fingerprint 1111 2222 3333 4444")}));
    EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("Stylora iPad a"),
                                            QStringLiteral("Stylora iPad c"),
                                            QStringLiteral("This computer")}));
}

// The focus goes where the user acts, and lands by itself only on what changes nothing: after
// Forget, on the next iPad's fingerprint, not its Forget; into the guarded question as it opens and
// back to its button after Cancel or Remove; when the list empties, to the nearest stop beside
// the control that went that only shows, never out of the page.
TEST(IPadSectionTest, TheFocusFollowsForgetAndRemoveAll) {
    Calls calls;
    IPadPageState state;
    state.status.macFingerprint = "1111-2222-3333-4444";
    state.status.trustedIPads = {device('a'), device('b')};
    Shown shown(state, calls.actions());
    calls.log.clear();
    titled(shown.page, QStringLiteral("Forget"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(shown.focus(), Qt::Key_Space);
    EXPECT_EQ(calls.log, std::vector<std::string>{"forget aa"});
    state.status.trustedIPads = {device('b')};
    shown.page->setState(state);
    EXPECT_EQ(shown.focusName(), QStringLiteral("Stylora iPad b fingerprint AAAA BBBB CCCC DDDD"));
    EXPECT_TRUE(focusRingVisible(shown.focus()));

    titled(shown.page, QStringLiteral("Remove all iPads"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(shown.focus(), Qt::Key_Space);
    EXPECT_EQ(shown.focusName(), QStringLiteral("Cancel"));
    EXPECT_TRUE(cancelOpenQuestion(&shown.window));  // Escape
    EXPECT_FALSE(shown.page->removeAll().confirming);
    EXPECT_EQ(shown.focusName(), QStringLiteral("Remove all iPads"));
    QTest::keyClick(shown.focus(), Qt::Key_Space);
    QTest::keyClick(shown.focus(), Qt::Key_Tab);
    EXPECT_EQ(shown.focusName(), QStringLiteral("Remove"));
    QTest::keyClick(shown.focus(), Qt::Key_Space);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"forget aa", "forget all"}));
    EXPECT_EQ(shown.focusName(), QStringLiteral("Remove all iPads"));
    state.status.trustedIPads.clear();
    shown.page->setState(state);
    EXPECT_EQ(shown.focusName(), QStringLiteral("This computer fingerprint 1111 2222 3333 4444"));
    EXPECT_TRUE(focusRingVisible(shown.focus()));
}

}  // namespace
}  // namespace vellox::companion
