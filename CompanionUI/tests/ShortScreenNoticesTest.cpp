// What cannot work now, on a short screen (1024 x 600 at 1.5, in logical pixels): said where it is
// in sight with what it is about, as the windows open on it.

#include "CompanionUI/IPadSection.h"
#include "CompanionUI/KitFocus.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/Presentation/IPadPageState.h"
#include "CompanionUI/SettingsRail.h"
#include "CompanionUI/SettingsView.h"
#include "VelloxCompanionCore/PairingSurfaces.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace vellox::companion {
namespace {

// 1024 x 600 at 1.5 under a 32-pixel top bar: the work area, and a window manager's frame.
const QRect workArea(0, 21, 683, 379);
const QMargins frame(1, 25, 1, 1);

const std::string folderAway =
    "The data folder /home/sam/.local/share/vellox is there again without the trusted-iPad list "
    "and this computer's link identity: no pairing or Forget can be stored in it, and unless the "
    "folder that holds them is put back before Stylora quits, every iPad pairs again after "
    "Stylora starts next.";

// All of `widget` lies in the visible part of `area`.
bool wholeInSight(QScrollArea* area, QWidget* widget) {
    const QRect seen(QPoint(0, 0), area->viewport()->size());
    return seen.contains(QRect(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size()));
}

QWidget* titled(QWidget* root, const char* title) {
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        auto* row = dynamic_cast<MacTitleRow*>(widget);
        if (row && row->isVisible() && row->titleLabel()->text() == QString::fromUtf8(title))
            return row;
    }
    return nullptr;
}

// Pair with the data folder away: the code opens under "Ready to pair" and is brought into sight
// whole, with the rows above it (the folder's, and the iPads that must pair again) where they fit
// with it. Where they do not, the code's block says the folder's words at its head, in sight with
// the code, and the rows above come into sight as far as the code leaves room.
TEST(ShortScreen, PairBringsWhatCannotWorkNowIntoSightWithTheCode) {
    struct Screen {
        const char* name;
        QRect workArea;
    };
    // 1024 x 768 at 1, under a 32-pixel top bar.
    for (const Screen& screen :
         {Screen{"1024x600 at 1.5", workArea}, Screen{"1024x768", QRect(0, 32, 1024, 736)}}) {
        for (const bool pairAgainToo : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << screen.name << ", "
                         << (pairAgainToo ? "and Pair again" : "the folder away"));
            IPadPageState state;
            state.status.usb = state.status.wifi = receiver::ReceiverStatus::Transport::ready();
            state.status.trustedIPads = {
                {"Studio iPad", "C7E2-0B45-5F19-A3D6", std::string(64, 'b'), true, "USB cable"}};
            state.status.dataFolderAway = folderAway;
            if (pairAgainToo) state.status.mustPairAgain = {"Studio iPad"};
            state.status.pairingCode = "483 920";
            state.status.pairingQR = "stylora://pair?v=1&k=" + std::string(43, 'Q') + "&c=483920";
            state.status.pairingAttemptsLeft = 4;
            IPadSection* page = nullptr;
            SettingsPages pages;
            pages[SettingsTab::ipad] = [&] { return page = new IPadSection(state, {}); };
            SettingsShellState shell;
            shell.tone = CompanionStatus::Tone::live;
            shell.headline = "Drawing";
            // The window as the program puts it up there.
            SettingsView view(shell, std::move(pages), SettingsTab::ipad);
            const auto placed = SettingsView::placement(screen.workArea, frame);
            view.setMinimumSize(placed.minimum);
            view.resize(placed.geometry.size());
            view.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
            QApplication::processEvents();
            ASSERT_LE(view.height(), screen.workArea.height() - frame.top() - frame.bottom());

            shell.pairingCode = true;  // Pair: the code has just opened
            view.setState(shell);
            QApplication::processEvents();
            QApplication::processEvents();
            QScrollArea* area = view.scrollArea();
            QWidget* note = titled(page, IPadPageTexts::pairingNotStored);
            QWidget* ready = titled(page, "Ready to pair");
            auto* code = page->findChild<QWidget*>(
                QString::fromUtf8(PairingReveal::rawValue(PairingReveal::Anchor::code)));
            ASSERT_TRUE(note && ready && code);
            const auto top = [&](QWidget* w) { return w->mapTo(area->widget(), QPoint()).y(); };
            ASSERT_LT(top(note), top(ready)) << "the notes stand above the pairing state";
            EXPECT_GT(area->verticalScrollBar()->value(), 0) << "the code lies below the fold";
            EXPECT_TRUE(wholeInSight(area, code));
            const int shown = area->viewport()->height();
            auto* beside = code->findChild<QWidget*>(
                QString::fromUtf8(PairingReveal::besideCodeName().data()));
            ASSERT_NE(beside, nullptr);
            if (beside->isVisible()) {
                EXPECT_TRUE(wholeInSight(area, beside));
                EXPECT_EQ(code->mapTo(area->viewport(), QPoint(0, code->height())).y(), shown)
                    << "the rows above fill what the code leaves";
                EXPECT_GT(top(code) + code->height() - beside->height() - top(note), shown)
                    << "said beside the code only where the rows do not fit";
            } else {
                EXPECT_TRUE(wholeInSight(area, note));
            }
            // The short screen has no room for the folder's row with the code, the taller one has.
            if (screen.workArea.height() < 400) EXPECT_TRUE(beside->isVisible());
            if (screen.workArea.height() > 700 && !pairAgainToo) EXPECT_FALSE(beside->isVisible());
        }
    }
}

// What could not be done, or cannot work now, comes into sight as it is said: a Remove all the
// list could not do, said above the list, far from the button at the page's foot; the data folder
// gone while a code and a cable question are open, said over the pairing state, far above the
// question. The control the user is at does not fit beside it here: the focus goes on to the
// row's words, which a screen reader then reads, its ring with it. On a taller screen (1366 x 768)
// where both fit, the focus stays where the user is.
TEST(ShortScreen, WhatCouldNotBeDoneOrCannotWorkNowComesIntoSightAsItIsSaid) {
    const std::string notRemoved =
        "Could not forget the trusted iPads: the trusted-iPad list could not be changed in "
        "/home/sam/.local/share/vellox (permission denied). Make it a folder of yours that you can "
        "write to, then choose Remove all iPads again.";
    struct Case {
        const char* name;
        bool removeAll;  // else the folder goes while a code and a cable question are open
        const char* title;
        const std::string& text;
    };
    struct Screen {
        const char* name;
        QRect workArea;
        bool short_;
    };
    for (const Screen& screen :
         {Screen{"1024x600 at 1.5", workArea, true}, Screen{"1366x768", {0, 32, 1366, 736}, false}})
        for (const Case& c :
             {Case{"Remove all not done", true, IPadPageTexts::forgetNotDone, notRemoved},
              Case{"the folder away", false, IPadPageTexts::pairingNotStored, folderAway}}) {
            SCOPED_TRACE(testing::Message() << screen.name << ", " << c.name);
            IPadPageState state;
            state.status.usb = state.status.wifi = receiver::ReceiverStatus::Transport::ready();
            state.status.macFingerprint = "9F3C-1A72-B04E-66D1";
            state.status.trustedIPads = {
                {"Studio iPad", "C7E2-0B45-5F19-A3D6", std::string(64, 'b'), true, "USB cable"},
                {"Sam's iPad", "4A1F-22C0-9D3E-71B8", std::string(64, 'a'), false,
                 "Paired by code"}};
            if (!c.removeAll) {
                state.status.pairingCode = "483 920";
                state.status.pairingQR =
                    "stylora://pair?v=1&k=" + std::string(43, 'Q') + "&c=483920";
            }
            IPadSection* page = nullptr;
            SettingsPages pages;
            pages[SettingsTab::ipad] = [&] { return page = new IPadSection(state, {}); };
            SettingsShellState shell;
            shell.tone = CompanionStatus::Tone::live;
            shell.headline = "Drawing";
            shell.pairingCode = state.status.pairingCode.has_value();
            SettingsView view(shell, std::move(pages), SettingsTab::ipad);
            const auto placed = SettingsView::placement(screen.workArea, frame);
            view.setMinimumSize(placed.minimum);
            view.resize(placed.geometry.size());
            view.show();
            QApplication::setActiveWindow(&view);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
            auto settle = [] {
                for (int turn = 0; turn < 4; ++turn) {
                    QApplication::processEvents();
                    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                }
            };
            settle();
            QScrollArea* area = view.scrollArea();
            if (c.removeAll) {
                // Tabbed to, as after the question was answered with Remove.
                for (auto* w : page->findChildren<QWidget*>())
                    if (w->isVisible() && w->accessibleName() == QStringLiteral("Remove all iPads"))
                        giveFocus(w, true);
            } else {
                // An iPad on the cable asks, and the question takes the focus as it opens.
                giveFocus(view.rail()->item(SettingsTab::ipad), true);
                state.status.cableOffer = {"Kid's iPad", "77D0-E1A9-0C4B-92F3",
                                           std::string(64, 'c'), true, ""};
                page->setState(state);
                shell.cableOffer = state.status.cableOffer->fingerprintHex;
                view.setState(shell);
            }
            settle();
            QWidget* const at = QApplication::focusWidget();
            ASSERT_TRUE(at && page->isAncestorOf(at) && wholeInSight(area, at));

            // The receiver says it.
            if (c.removeAll)
                state.status.forgetAllFailure = notRemoved;
            else
                state.status.dataFolderAway = folderAway;
            page->setState(state);
            settle();
            QWidget* row = titled(page, c.title);
            ASSERT_NE(row, nullptr);
            EXPECT_TRUE(wholeInSight(area, row));
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            if (screen.short_) {
                EXPECT_EQ(focus->accessibleName().toStdString(), c.text);
                EXPECT_TRUE(row->isAncestorOf(focus));
            } else {
                EXPECT_EQ(focus, at);
            }
            EXPECT_TRUE(wholeInSight(area, focus));
            EXPECT_TRUE(focusRingVisible(focus));
        }
}

// Pair pressed from the keys with the data folder away: the focus does not go on past the code
// (to this computer's fingerprint below it) but to the words on the folder, which a screen
// reader then reads before the code: beside the code where the folder's row does not fit with
// it, else in that row. Both are in sight with the code, the ring on them.
TEST(ShortScreen, PairFromTheKeysGoesOnToWhatCannotWorkNowBeforeTheCode) {
    struct Screen {
        const char* name;
        QRect workArea;
        bool short_;
    };
    for (const Screen& screen : {Screen{"1024x600 at 1.5", workArea, true},
                                 Screen{"1366x768", {0, 32, 1366, 736}, false}}) {
        SCOPED_TRACE(screen.name);
        IPadSection* page = nullptr;
        IPadPageState state;
        state.status.usb = state.status.wifi = receiver::ReceiverStatus::Transport::ready();
        state.status.macFingerprint = "9F3C-1A72-B04E-66D1";
        state.status.trustedIPads = {
            {"Studio iPad", "C7E2-0B45-5F19-A3D6", std::string(64, 'b'), true, "USB cable"}};
        state.status.dataFolderAway = folderAway;
        SettingsPages pages;
        pages[SettingsTab::ipad] = [&] { return page = new IPadSection(state, {}); };
        SettingsShellState shell;
        shell.tone = CompanionStatus::Tone::live;
        shell.headline = "Drawing";
        SettingsView view(shell, std::move(pages), SettingsTab::ipad);
        const auto placed = SettingsView::placement(screen.workArea, frame);
        view.setMinimumSize(placed.minimum);
        view.resize(placed.geometry.size());
        view.show();
        QApplication::setActiveWindow(&view);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        const auto settle = [] {
            for (int turn = 0; turn < 4; ++turn) {
                QApplication::processEvents();
                QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        };
        settle();
        QWidget* pair = nullptr;
        for (auto* w : page->findChildren<QWidget*>())
            if (w->isVisible() && w->accessibleName() == QStringLiteral("Pair")) pair = w;
        ASSERT_NE(pair, nullptr);
        giveFocus(pair, true);
        settle();

        // The receiver opens the code.
        state.status.pairingCode = "483 920";
        state.status.pairingQR = "stylora://pair?v=1&k=" + std::string(43, 'Q') + "&c=483920";
        page->setState(state);
        shell.pairingCode = true;
        view.setState(shell);
        settle();
        QScrollArea* area = view.scrollArea();
        auto* code = page->findChild<QWidget*>(
            QString::fromUtf8(PairingReveal::rawValue(PairingReveal::Anchor::code)));
        ASSERT_NE(code, nullptr);
        EXPECT_TRUE(wholeInSight(area, code));
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->accessibleName().toStdString(), folderAway);
        QWidget* note = titled(page, IPadPageTexts::pairingNotStored);
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(code->isAncestorOf(focus), screen.short_) << "beside the code only where needed";
        EXPECT_EQ(note->isAncestorOf(focus), !screen.short_);
        EXPECT_TRUE(wholeInSight(area, focus));
        EXPECT_TRUE(focusRingVisible(focus));
    }
}

// The panel opens at its top, the link's state in sight, and what cannot work now with it.
TEST(ShortScreen, ThePanelOpensWithWhatCannotWorkNowInSight) {
    receiver::ReceiverStatus r;
    r.running = true;
    r.usb = r.wifi = receiver::ReceiverStatus::Transport::ready();
    r.trustedIPads = {
        {"Studio iPad", "C7E2-0B45-5F19-A3D6", std::string(64, 'b'), true, "USB cable"}};
    r.mustPairAgain = {"Studio iPad"};
    MenuPanelView panel(MenuPanelState::make(r, {}, false, false, 3, MenuGlass::solid,
                                             DisplayPanelState::hidden(), std::nullopt),
                        {});
    panel.setHeightLimit(MenuPanelView::heightLimitOn(workArea, frame));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QApplication::processEvents();
    QScrollArea* area = panel.rowsArea();
    ASSERT_GT(area->verticalScrollBar()->maximum(), 0) << "the rows scroll on this screen";
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);
    QWidget* notice = titled(&panel, IPadPageTexts::pairAgain);
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(wholeInSight(area, notice));
}

}  // namespace
}  // namespace vellox::companion
