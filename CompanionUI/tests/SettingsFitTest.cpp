// The settings window on small and scaled screens, from the keyboard, and as a screen reader
// finds it: it fits the work area, its pages scroll, the rail is a page-tab list, and every stop
// of the keyboard has a name.

#include "CompanionUI/AboutSection.h"
#include "CompanionUI/GeneralSection.h"
#include "CompanionUI/IPadSection.h"
#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitFocus.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/PermissionsSection.h"
#include "CompanionUI/ScrollFade.h"
#include "CompanionUI/SettingsRail.h"
#include "CompanionUI/SettingsView.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace vellox::companion {
namespace {

SettingsShellState shell() {
    SettingsShellState state;
    state.tone = CompanionStatus::Tone::waiting;
    state.headline = "Waiting";
    return state;
}

IPadPageState cablePage() {
    IPadPageState state;
    state.status.usb = receiver::ReceiverStatus::Transport::ready();
    state.status.wifi = receiver::ReceiverStatus::Transport::ready();
    state.status.usbDevices = 1;
    state.status.macFingerprint = "1A2B-3C4D-5E6F-7A8B";
    state.status.trustedIPads.push_back(
        {"Mina's iPad", "AAAA-BBBB-CCCC-DDDD", std::string(64, 'a'), true, "Paired by cable"});
    state.useUSB = state.useWiFi = true;
    state.serviceName = "desk";
    return state;
}

SettingsPages pagesWithIPad() {
    SettingsPages pages;
    pages[SettingsTab::ipad] = [] { return new IPadSection(cablePage(), {}); };
    pages[SettingsTab::permissions] = [] {
        PermissionsPageState state;
        state.keyRequests.pending = protocol::KeyChord{1, protocol::KeyModifiers::command};
        state.allowedKeys.chords.push_back({11, protocol::KeyModifiers::command});
        return new PermissionsSection(state, {});
    };
    pages[SettingsTab::general] = [] {
        GeneralModel model;
        model.menuGlass = [] { return MenuGlass::solid; };
        model.launchAtLogin = [] { return LoginItemState{}; };
        return new GeneralSection(model);
    };
    pages[SettingsTab::about] = [] { return new AboutSection({}, std::nullopt); };
    return pages;
}

// The settings view in a top-level frame, as the program shows it.
struct Window {
    QWidget frame;
    SettingsView* view;
    explicit Window(SettingsPages pages = pagesWithIPad()) {
        auto* box = new QVBoxLayout(&frame);
        box->setContentsMargins(0, 0, 0, 0);
        view = new SettingsView(shell(), std::move(pages), SettingsTab::ipad);
        box->addWidget(view);
    }
};

TEST(SettingsFit, OpensWithinTheWorkAreaOfSmallAndScaledScreens) {
    struct Case {
        int width, height;
        double scale;
    };
    const Case cases[] = {{1366, 768, 1},    {1366, 768, 1.25}, {1366, 768, 1.5}, {1024, 600, 1},
                          {1024, 600, 1.25}, {1024, 600, 1.5},  {1920, 1080, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.scale);
        // In logical pixels: a 32-pixel top bar, a 37-pixel title bar, a 1-pixel border.
        auto logical = [&](int px) { return static_cast<int>(px / c.scale); };
        const QRect work(0, logical(32), logical(c.width), logical(c.height) - logical(32));
        const QMargins frame(1, logical(37), 1, 1);
        const SettingsView::Placement place = SettingsView::placement(work, frame);
        const QRect outer = place.geometry.marginsAdded(frame);
        EXPECT_TRUE(work.contains(outer))
            << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
        EXPECT_LE(place.minimum.width(), place.geometry.width());
        EXPECT_LE(place.minimum.height(), place.geometry.height());
        EXPECT_LE(place.geometry.width(), SettingsView::windowWidth);
        EXPECT_LE(place.geometry.height(), SettingsView::windowHeight);
        // Centred.
        EXPECT_LE(std::abs(outer.center().x() - work.center().x()), 1);
        EXPECT_LE(std::abs(outer.center().y() - work.center().y()), 1);
    }
    // Where there is room, the window opens at its own size; the least it may be made fits a
    // 1024 x 600 screen with a top bar.
    const QMargins titleBar(0, 37, 0, 0);
    EXPECT_EQ(SettingsView::placement(QRect(0, 32, 1366, 736), titleBar).geometry.size(),
              QSize(720, 640));
    const auto small = SettingsView::placement(QRect(0, 32, 1024, 568), titleBar);
    EXPECT_EQ(small.minimum, QSize(640, 480));
    EXPECT_EQ(small.geometry.size(), QSize(720, 531));
}

TEST(SettingsFit, AtItsLeastSizeThePageScrollsAndNothingRunsOffTheSide) {
    Window window;
    window.frame.resize(SettingsView::minimumWidth, SettingsView::minimumHeight);
    window.frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.frame));
    QApplication::processEvents();
    EXPECT_EQ(window.frame.size(), QSize(SettingsView::minimumWidth, SettingsView::minimumHeight));
    QScrollArea* pageArea = window.view->scrollArea();
    EXPECT_GT(pageArea->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(pageArea->widget()->width(), pageArea->viewport()->width());
    // Every control of the page lies within the page's width.
    for (QWidget* w : window.view->page()->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window.view->page())) continue;
        const QRect at(w->mapTo(pageArea->widget(), QPoint(0, 0)), w->size());
        EXPECT_LE(at.right(), pageArea->viewport()->width()) << w->metaObject()->className();
    }
    // The rail fits without scrolling at the least size: the cells close up, and nothing fades.
    EXPECT_EQ(window.view->railArea()->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(window.view->railFade()->fadesTop() || window.view->railFade()->fadesBottom());
}

// Shorter still (1024 x 600 at 1.5), the rail scrolls: the edge its items go on beyond fades out,
// and the item the arrow keys move to is in sight, the last one clear of any fade.
TEST(SettingsFit, AShortRailFadesWhereItGoesOnAndTheChosenItemComesClear) {
    Window window;
    window.view->setMinimumSize(SettingsView::minimumWidth, 300);
    window.frame.resize(SettingsView::minimumWidth, 340);
    window.frame.show();
    QApplication::setActiveWindow(&window.frame);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window.frame));
    QScrollArea* area = window.view->railArea();
    const ScrollFade* fade = window.view->railFade();
    ASSERT_GT(area->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(fade->fadesTop());
    EXPECT_TRUE(fade->fadesBottom());
    SettingsRail* rail = window.view->rail();
    auto clear = [&](RailItemButton* item) {
        const QRect at(item->mapTo(area->viewport(), QPoint()), item->size());
        return at.top() >= 0 && at.bottom() < area->viewport()->height();
    };
    rail->item(SettingsTab::ipad)->setFocus(Qt::TabFocusReason);
    for (int step = 1; step < static_cast<int>(rail->items().size()); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        RailItemButton* item = rail->items()[static_cast<std::size_t>(step)];
        ASSERT_TRUE(item->hasFocus());
        EXPECT_TRUE(clear(item)) << item->text().toStdString();
    }
    EXPECT_TRUE(fade->fadesTop());
    EXPECT_FALSE(fade->fadesBottom());
    const QRect last(rail->items().back()->mapTo(area->viewport(), QPoint()),
                     rail->items().back()->size());
    EXPECT_GE(last.top(), ScrollFade::length);
}

TEST(SettingsFit, TheFocusedControlScrollsIntoSight) {
    Window window;
    window.frame.resize(SettingsView::minimumWidth, SettingsView::minimumHeight);
    window.frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window.frame));
    MacButton* forget = nullptr;
    for (auto* b : window.view->page()->findChildren<MacButton*>())
        if (b->text() == QStringLiteral("Forget")) forget = b;
    ASSERT_NE(forget, nullptr);
    QScrollArea* area = window.view->scrollArea();
    ASSERT_EQ(area->verticalScrollBar()->value(), 0);
    forget->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const QRect seen(QPoint(0, 0), area->viewport()->size());
    const QRect at(forget->mapTo(area->viewport(), QPoint(0, 0)), forget->size());
    EXPECT_TRUE(seen.contains(at));
}

TEST(SettingsFit, EscapeAndControlWCloseTheWindowUnlessAControlTakesTheKey) {
    for (const auto& [key, mods] :
         {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers()},
          std::pair{Qt::Key_W, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        Window window;
        window.frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window.frame));
        QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : window.view;
        QTest::keyClick(at, key, mods);
        EXPECT_FALSE(window.frame.isVisible());
    }
    Window window;
    window.frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window.frame));
    QTest::keyClick(window.view->rail()->item(SettingsTab::ipad), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(window.frame.isVisible());
}

TEST(SettingsFit, TheRailIsAPageTabListWalkedWithTheArrowKeys) {
    Window window;
    window.frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window.frame));
    SettingsRail* rail = window.view->rail();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(rail);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Settings pages"));
    auto tabState = [](RailItemButton* item) {
        return QAccessible::queryAccessibleInterface(item)->state();
    };
    for (RailItemButton* item : rail->items()) {
        QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(item);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_FALSE(tab->text(QAccessible::Name).isEmpty());
        EXPECT_EQ(bool(tab->state().selected), item->tab() == SettingsTab::ipad);
        // One Tab stop: the selected page's item; never a check box once visited.
        EXPECT_EQ(item->focusPolicy() != Qt::NoFocus, item->tab() == SettingsTab::ipad);
        EXPECT_FALSE(item->isCheckable());
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(rail->item(SettingsTab::ipad))
                  ->text(QAccessible::Description),
              QStringLiteral("Waiting"));

    RailItemButton* first = rail->item(SettingsTab::ipad);
    first->setFocus(Qt::TabFocusReason);
    QTest::keyClick(first, Qt::Key_Down);
    EXPECT_EQ(window.view->tab(), SettingsTab::permissions);
    EXPECT_TRUE(rail->item(SettingsTab::permissions)->hasFocus());
    EXPECT_TRUE(tabState(rail->item(SettingsTab::permissions)).selected);
    EXPECT_FALSE(tabState(first).selected);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    EXPECT_EQ(window.view->tab(), SettingsTab::about);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);  // nothing past the last
    EXPECT_EQ(window.view->tab(), SettingsTab::about);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    EXPECT_EQ(window.view->tab(), SettingsTab::ipad);
    EXPECT_TRUE(first->hasFocus());
}

TEST(SettingsFit, AClickPutsTheFocusRingAwayOnTheRail) {
    Window window;
    window.frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window.frame));
    SettingsRail* rail = window.view->rail();
    RailItemButton* ipad = rail->item(SettingsTab::ipad);
    ipad->clearFocus();  // the window's opening gave it the focus, not the keyboard
    ipad->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(focusRingVisible(ipad));
    QTest::mouseClick(rail->item(SettingsTab::general), Qt::LeftButton);
    EXPECT_EQ(window.view->tab(), SettingsTab::general);
    // The focus went with the selection, without its ring.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_FALSE(focusRingVisible(focused));
    EXPECT_FALSE(focusRingVisible(ipad));
}

// Every element a screen reader can reach with the keyboard, under `root`, and its name.
void collectFocusable(QAccessibleInterface* node, std::vector<QAccessibleInterface*>& out,
                      int depth = 0) {
    if (!node || depth > 40) return;
    const QAccessible::State s = node->state();
    if (s.focusable && !s.invisible && !s.disabled) out.push_back(node);
    for (int i = 0; i < node->childCount(); ++i)
        collectFocusable(node->child(i), out, depth + 1);
}

void expectEveryStopNamed(QWidget* window) {
    std::vector<QAccessibleInterface*> stops;
    collectFocusable(QAccessible::queryAccessibleInterface(window), stops);
    EXPECT_FALSE(stops.empty());
    for (QAccessibleInterface* stop : stops) {
        QObject* object = stop->object();
        EXPECT_FALSE(stop->text(QAccessible::Name).trimmed().isEmpty())
            << (object ? object->metaObject()->className() : "?") << " role " << stop->role();
    }
    // And no widget takes Tab without the tree saying it is focusable and named.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(iface, nullptr);
        EXPECT_FALSE(iface->text(QAccessible::Name).trimmed().isEmpty())
            << w->metaObject()->className();
    }
}

TEST(SettingsFit, EveryStopOfTheKeyboardIsVisibleAndNamed) {
    Window window;
    window.frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.frame));
    for (SettingsTab tab :
         {SettingsTab::ipad, SettingsTab::permissions, SettingsTab::general, SettingsTab::about}) {
        SCOPED_TRACE(static_cast<int>(tab));
        window.view->selectTab(tab);
        QApplication::processEvents();
        expectEveryStopNamed(&window.frame);
    }

    MenuPanelState panelState;
    panelState.accessibilityGranted = false;
    MenuPanelView panel(panelState, {});
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    expectEveryStopNamed(&panel);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&panel)->role(), QAccessible::Window);
}

// Space on a route switch rebuilds the page from the new state; the focus and its ring stay on
// the switch, so the next Space turns it back.
TEST(SettingsFit, TheFocusStaysOnTheSwitchWhenThePageIsRebuilt) {
    QWidget window;
    auto* box = new QVBoxLayout(&window);
    IPadPageState state = cablePage();
    IPadSection* page = nullptr;
    IPadPageActions actions;
    actions.setUseUSB = [&](bool on) {
        state.useUSB = on;
        page->setState(state);
    };
    page = new IPadSection(state, actions);
    box->addWidget(page);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto usbRow = [&]() -> MacToggleRow* {
        for (auto* row : page->findChildren<MacToggleRow*>())
            if (row->isVisible() && row->accessibleName() == QStringLiteral("USB cable"))
                return row;
        return nullptr;
    };
    usbRow()->clearFocus();  // the window's opening may have put it there, not the keyboard
    usbRow()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(usbRow(), Qt::Key_Space);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(usbRow(), nullptr);
    EXPECT_FALSE(usbRow()->isOn());
    EXPECT_TRUE(usbRow()->hasFocus());
    EXPECT_TRUE(focusRingVisible(usbRow()));
    QTest::keyClick(usbRow(), Qt::Key_Space);
    QApplication::processEvents();
    EXPECT_TRUE(usbRow()->isOn());
}

TEST(SettingsFit, ForgetSaysWhichIPadAndARouteSaysItsLiveStatus) {
    IPadSection page(cablePage(), {});
    MacButton* forget = nullptr;
    for (auto* b : page.findChildren<MacButton*>())
        if (b->text() == QStringLiteral("Forget")) forget = b;
    ASSERT_NE(forget, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(forget)->text(QAccessible::Name),
              QStringLiteral("Forget Mina's iPad"));
    MacToggleRow* usb = nullptr;
    for (auto* row : page.findChildren<MacToggleRow*>())
        if (row->accessibleName() == QStringLiteral("USB cable")) usb = row;
    ASSERT_NE(usb, nullptr);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(usb)
                    ->text(QAccessible::Description)
                    .startsWith(QStringLiteral("1 iPad on the cable. ")));
}

// What the Wi-Fi row says, shown and spoken: the name only while it is advertised, and the
// responder's trouble once.
TEST(SettingsFit, TheWiFiRowNamesTheAdvertisedNameOnlyWhileItIsAdvertised) {
    auto wifiRow = [](IPadSection& page) -> MacToggleRow* {
        for (auto* row : page.findChildren<MacToggleRow*>())
            if (row->accessibleName() == QStringLiteral("Wi-Fi")) return row;
        return nullptr;
    };
    auto description = [](MacToggleRow* row) {
        return QAccessible::queryAccessibleInterface(row)->text(QAccessible::Description);
    };
    IPadPageState state = cablePage();
    for (auto transport : {receiver::ReceiverStatus::Transport::off(),
                           receiver::ReceiverStatus::Transport::failed("port 4433 in use")}) {
        state.status.wifi = transport;
        IPadSection page(state, {});
        ASSERT_NE(wifiRow(page), nullptr);
        EXPECT_FALSE(description(wifiRow(page)).contains(QStringLiteral("Advertised")))
            << description(wifiRow(page)).toStdString();
    }
    state.status.wifi = receiver::ReceiverStatus::Transport::ready();
    state.status.wifiAdvertisement = "not advertised (avahi-daemon is not running)";
    IPadSection page(state, {});
    const QString said = description(wifiRow(page));
    EXPECT_EQ(said.count(QStringLiteral("avahi-daemon is not running")), 1) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("Advertised")));
    // The drawn value keeps "avahi-daemon" whole on a line with a word joiner; its name, which
    // a screen reader hears as it changes, has the words alone.
    QLabel* value = nullptr;
    for (auto* label : wifiRow(page)->findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("daemon"))) value = label;
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(value->text().contains(QStringLiteral("avahi-\u2060daemon")));
    const QString name = QAccessible::queryAccessibleInterface(value)->text(QAccessible::Name);
    EXPECT_EQ(name, QStringLiteral("iPads can't find this computer by name: avahi-daemon is not "
                                   "running."));
}

// Space on the USB cable row turns the route on; the model publishes the new setting and the
// status it makes of it at once, and a moment later the receiver's own: three rebuilds of the
// page. The focus and its ring stay on the row through all, and the page does not scroll.
TEST(SettingsFit, TheFocusStaysOnTheToggledRowThroughTheRebuildsThatFollow) {
    IPadPageState state = cablePage();
    state.useUSB = false;
    IPadSection* page = nullptr;
    SettingsPages pages;
    pages[SettingsTab::ipad] = [&] {
        IPadPageActions actions;
        actions.setUseUSB = [&](bool on) {
            state.useUSB = on;
            page->setState(state);
            state.status.usb = receiver::ReceiverStatus::Transport::starting();
            page->setState(state);
            // The receiver's status comes through the main loop, before anything else waits.
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    state.status.usb.waitingFor = "usbmuxd";
                    page->setState(state);
                },
                Qt::QueuedConnection);
        };
        page = new IPadSection(state, actions);
        return page;
    };
    Window window(std::move(pages));
    window.frame.resize(SettingsView::minimumWidth, SettingsView::minimumHeight);
    window.frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window.frame));
    auto usbRow = [&]() -> MacToggleRow* {
        for (auto* row : page->findChildren<MacToggleRow*>())
            if (row->isVisible() && row->accessibleName() == QStringLiteral("USB cable"))
                return row;
        return nullptr;
    };
    QScrollBar* bar = window.view->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 120);
    bar->setValue(120);
    usbRow()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const int scrolled = bar->value();

    QTest::keyClick(usbRow(), Qt::Key_Space);
    for (int turn = 0; turn < 3; ++turn)
        QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(usbRow(), nullptr);
    EXPECT_TRUE(usbRow()->isOn());
    EXPECT_EQ(QApplication::focusWidget(), usbRow())
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "nothing");
    EXPECT_TRUE(focusRingVisible(usbRow()));
    EXPECT_EQ(bar->value(), scrolled);
}

// An iPad on the cable offers to pair while Settings is closed; Settings opens on a screen too
// short for the whole page, and the status keeps coming (the link's figures tick): the question
// is scrolled into sight on opening and stays there.
TEST(SettingsFit, AnOfferedPairQuestionBelowTheFoldStaysInSightWhenSettingsOpens) {
    IPadPageState state = cablePage();
    const std::string offered = std::string(32, '0') + std::string(32, 'F');
    state.status.cableOffer =
        receiver::TrustedDevice{"Ada's iPad", "0000-0000-FFFF-FFFF", offered, true, ""};
    IPadSection* page = nullptr;
    SettingsPages pages;
    pages[SettingsTab::ipad] = [&] { return page = new IPadSection(state, {}); };
    SettingsShellState opened = shell();
    opened.cableOffer = offered;
    QWidget frame;
    auto* box = new QVBoxLayout(&frame);
    box->setContentsMargins(0, 0, 0, 0);
    auto* view = new SettingsView(opened, std::move(pages), SettingsTab::ipad);
    box->addWidget(view);
    frame.resize(SettingsView::minimumWidth, SettingsView::minimumHeight);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    QApplication::processEvents();
    for (int tick = 0; tick < 2; ++tick) {
        state.status.packets += 10;
        page->setState(state);
        QApplication::processEvents();
    }
    QScrollArea* area = view->scrollArea();
    auto* anchor = page->findChild<QWidget*>(
        QString::fromUtf8(PairingReveal::rawValue(PairingReveal::Anchor::cable)));
    ASSERT_NE(anchor, nullptr);
    EXPECT_GT(area->verticalScrollBar()->value(), 0);
    const QRect seen(QPoint(0, 0), area->viewport()->size());
    const QRect at(anchor->mapTo(area->viewport(), QPoint(0, 0)), anchor->size());
    EXPECT_TRUE(seen.contains(at)) << at.y() << " in " << seen.height();
}

// Remove all iPads, confirmed from the keys on a short window: the focus moves beside the control
// that goes, onto this computer's fingerprint; then the pairing code that opens by itself once no
// iPad is paired is scrolled into sight, the fingerprint falls below it out of sight, and the
// focus follows into sight onto the code, its ring with it.
TEST(SettingsFit, AFocusARevealLeavesOutOfSightFollowsIntoSight) {
    IPadPageState state = cablePage();
    IPadSection* page = nullptr;
    SettingsView* view = nullptr;
    SettingsPages pages;
    pages[SettingsTab::ipad] = [&] {
        IPadPageActions actions;
        actions.forgetAllIPads = [&] {
            // The receiver answers through the main loop: the list empties, then the code opens.
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    state.status.trustedIPads.clear();
                    page->setState(state);
                    QMetaObject::invokeMethod(
                        qApp,
                        [&] {
                            state.status.pairingCode = "483920";
                            state.status.pairingQR = "vellox://pair?code=483920";
                            state.status.pairingSecondsLeft = 120;
                            page->setState(state);
                            SettingsShellState opened = shell();
                            opened.pairingCode = true;
                            view->setState(opened);
                        },
                        Qt::QueuedConnection);
                },
                Qt::QueuedConnection);
        };
        return page = new IPadSection(state, actions);
    };
    Window window(std::move(pages));
    view = window.view;
    window.frame.resize(SettingsView::minimumWidth, SettingsView::minimumHeight);
    window.frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window.frame));
    auto button = [&](const QString& title) -> MacButton* {
        for (auto* b : page->findChildren<MacButton*>())
            if (b->isVisible() && b->text() == title) return b;
        return nullptr;
    };
    auto settle = [] {
        for (int turn = 0; turn < 4; ++turn) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    };
    ASSERT_NE(button(QStringLiteral("Remove all iPads")), nullptr);
    button(QStringLiteral("Remove all iPads"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    settle();
    ASSERT_NE(button(QStringLiteral("Remove")), nullptr);
    button(QStringLiteral("Remove"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    settle();

    ASSERT_NE(page->findChild<QWidget*>(QStringLiteral("pairing.code")), nullptr);
    QScrollArea* area = view->scrollArea();
    EXPECT_GT(area->verticalScrollBar()->value(), 0);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(page->isAncestorOf(focus));
    const QRect seen(QPoint(0, 0), area->viewport()->size());
    const QRect at(focus->mapTo(area->viewport(), QPoint(0, 0)), focus->size());
    EXPECT_TRUE(seen.contains(at)) << focus->accessibleName().toStdString() << " at " << at.y()
                                   << ".." << at.bottom() << " of " << seen.height();
    EXPECT_TRUE(focus->accessibleName().startsWith(QStringLiteral("Pairing code")))
        << focus->accessibleName().toStdString();
    EXPECT_TRUE(focusRingVisible(focus));
}

// The focused control stays in sight, whatever moves it, on a window too short for the page. A
// Forget or a Remove all the receiver could not do is said above the list, pushing the control
// the user is at down: the page shows the failure with that control, as both fit here (a short
// screen, where they do not, has its own test). A window made shorter keeps the focus in sight
// too. A scroll of the user's that leaves it behind takes the focus along, onto the nearest control
// in sight that changes nothing.
TEST(SettingsFit, TheFocusedControlStaysInSightWhateverMovesIt) {
    const std::string failure = "Could not forget: the trusted-iPad list could not be changed in "
                                "/home/mina/.local/share/vellox (read-only file system). Make that "
                                "disk writable, then try again.";
    enum class Move : uint8_t { forget, removeAll, shorterWindow, scroll };
    struct Case {
        Move move;
        const char* focused;  // the control's accessible name as the move starts
        const char* after;    // where the focus is once it is over
        bool failureInSight;
    };
    const Case cases[] = {
        {Move::forget, "Forget Mina's iPad", "Forget Mina's iPad", true},
        {Move::removeAll, "Remove all iPads", "Remove all iPads", true},
        {Move::shorterWindow, "Forget Mina's iPad", "Forget Mina's iPad", false},
        {Move::scroll, "Forget Studio iPad", "Mina's iPad fingerprint AAAA BBBB CCCC DDDD", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focused);
        IPadPageState state = cablePage();
        state.status.trustedIPads.push_back(
            {"Studio iPad", "EEEE-FFFF-1111-2222", std::string(64, 'e'), false, "Paired by code"});
        IPadSection* page = nullptr;
        SettingsPages pages;
        // The receiver answers through the main loop, as it does.
        auto fail = [&](std::optional<std::string> receiver::ReceiverStatus::*field) {
            QMetaObject::invokeMethod(
                qApp,
                [&, field] {
                    state.status.*field = failure;
                    page->setState(state);
                },
                Qt::QueuedConnection);
        };
        pages[SettingsTab::ipad] = [&] {
            IPadPageActions actions;
            actions.forgetIPad = [&](const std::string&) {
                fail(&receiver::ReceiverStatus::forgetFailure);
            };
            actions.forgetAllIPads = [&] { fail(&receiver::ReceiverStatus::forgetAllFailure); };
            return page = new IPadSection(state, actions);
        };
        Window window(std::move(pages));
        window.frame.resize(SettingsView::minimumWidth, SettingsView::minimumHeight);
        window.frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window.frame));
        auto settle = [] {
            for (int turn = 0; turn < 4; ++turn) {
                QApplication::processEvents();
                QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        };
        auto named = [&](const QString& name) -> QWidget* {
            for (auto* w : page->findChildren<QWidget*>())
                if (w->isVisible() && w->accessibleName() == name) return w;
            return nullptr;
        };
        QScrollArea* area = window.view->scrollArea();
        auto inSight = [&](const QWidget* w) {
            const QRect seen(QPoint(0, 0), area->viewport()->size());
            return seen.contains(QRect(w->mapTo(area->viewport(), QPoint(0, 0)), w->size()));
        };
        // Tabbed to, its bottom at the foot of what is in sight.
        QWidget* control = named(QString::fromUtf8(c.focused));
        ASSERT_NE(control, nullptr);
        giveFocus(control, true);
        settle();
        QScrollBar* bar = area->verticalScrollBar();
        bar->setValue(control->mapTo(area->widget(), QPoint(0, control->height())).y() -
                      area->viewport()->height());
        settle();
        ASSERT_TRUE(inSight(control));

        switch (c.move) {
        case Move::forget: QTest::keyClick(control, Qt::Key_Space); break;
        case Move::removeAll:
            QTest::keyClick(control, Qt::Key_Space);
            settle();
            giveFocus(named(QStringLiteral("Remove")), true);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            break;
        case Move::shorterWindow:
            window.view->setMinimumSize(SettingsView::minimumWidth, 300);
            window.frame.layout()->activate();
            window.frame.resize(SettingsView::minimumWidth, 360);
            break;
        case Move::scroll:
            // Back up just past it, as the wheel goes on.
            bar->setValue(control->mapTo(area->widget(), QPoint(0, 0)).y() -
                          area->viewport()->height() + 1);
            break;
        }
        settle();

        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->accessibleName().toStdString(), c.after);
        EXPECT_TRUE(inSight(focus)) << focus->mapTo(area->viewport(), QPoint(0, 0)).y() << " of "
                                    << area->viewport()->height();
        EXPECT_TRUE(focusRingVisible(focus));
        if (c.failureInSight) {
            QWidget* said = nullptr;
            for (auto* w : page->findChildren<QWidget*>())
                if (auto* row = dynamic_cast<MacTitleRow*>(w);
                    row && row->isVisible() &&
                    row->titleLabel()->text() == QStringLiteral("Not forgotten"))
                    said = row;
            ASSERT_NE(said, nullptr);
            EXPECT_TRUE(inSight(said));
        }
    }
}

}  // namespace
}  // namespace vellox::companion
