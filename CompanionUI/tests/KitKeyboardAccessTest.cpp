// The kit's controls from the keyboard and through the accessibility tree: what a person who
// cannot use the pointer, or who listens to a screen reader, gets from each.

#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitFocus.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacDisplays.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacSwitch.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/StartFailureView.h"
#include "CompanionUI/WifiAllowRow.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vellox::companion {
namespace {

QAccessibleInterface* accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

void act(QAccessibleInterface* iface, const QString& action) {
    ASSERT_NE(iface->actionInterface(), nullptr);
    iface->actionInterface()->doAction(action);
}

TEST(KitAccessibility, EachToggleRowIsOneToggleWithItsLabelStateValueAndHint) {
    struct Case {
        const char* title;
        std::optional<QString> subtitle, hint, value;
        bool disabled, isOn;
        const char* description;
    };
    const Case cases[] = {
        {"Pause input", std::nullopt, QStringLiteral("Stops the Pencil"), std::nullopt, false, true,
         "Stops the Pencil"},
        // The value is the row's live status: said first, then the explanation.
        {"Start at login", QStringLiteral("Sits in the tray"), std::nullopt,
         QStringLiteral("Needs approval"), false, false, "Needs approval. Sits in the tray"},
        {"USB cable", std::nullopt, QStringLiteral("Lowest delay."),
         QStringLiteral("Listening. No iPad on the cable."), false, true,
         "Listening. No iPad on the cable. Lowest delay."},
        {"Share the screen", QStringLiteral("sub"), QStringLiteral("hint"), std::nullopt, true,
         false, "hint"},
        {"Plain", std::nullopt, std::nullopt, std::nullopt, true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<bool> asked;
        MacToggleRow row(c.title, c.subtitle, c.hint, c.disabled, c.value, c.isOn,
                         [&](bool v) { asked.push_back(v); });
        QAccessibleInterface* iface = accessible(&row);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::CheckBox);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(c.title));
        EXPECT_EQ(iface->text(QAccessible::Description), QString::fromUtf8(c.description));
        EXPECT_EQ(iface->text(QAccessible::Value), c.value.value_or(QString()));
        EXPECT_TRUE(iface->state().checkable);
        EXPECT_EQ(bool(iface->state().checked), c.isOn);
        EXPECT_EQ(bool(iface->state().disabled), c.disabled);
        // One toggle: the switch and labels inside are not elements of their own.
        EXPECT_EQ(iface->childCount(), 0);

        act(iface, QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(asked, c.disabled ? std::vector<bool>{} : std::vector<bool>{!c.isOn});
        row.setOn(!c.isOn);  // the caller answers; the tree follows
        EXPECT_EQ(bool(accessible(&row)->state().checked), !c.isOn);
    }
}

TEST(KitAccessibility, SwitchSegmentsAreRadioButtonsAndAReadOnlySwitchIsOneText) {
    std::vector<std::size_t> asked;
    auto* sw = new MacSwitch({"Mouse", "Pen", "Display"}, 1, MacSwitch::Size::regular, false,
                             [&](std::size_t i) { asked.push_back(i); });
    MacRow row("Mode", std::nullopt, std::nullopt, std::nullopt, false, sw);
    row.resize(480, 60);
    row.show();
    QAccessibleInterface* group = accessible(sw);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("Mode"));  // named by its row
    EXPECT_EQ(group->text(QAccessible::Value), QStringLiteral("Pen"));
    ASSERT_EQ(group->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* segment = group->child(i);
        ASSERT_NE(segment, nullptr);
        EXPECT_EQ(segment->role(), QAccessible::RadioButton);
        EXPECT_EQ(segment->text(QAccessible::Name), sw->title(static_cast<std::size_t>(i)));
        EXPECT_EQ(bool(segment->state().checked), i == 1);
        EXPECT_EQ(segment->parent(), group);
        EXPECT_EQ(group->indexOfChild(segment), i);
        EXPECT_EQ(segment, group->child(i));  // stable across queries
    }
    act(group->child(2), QAccessibleActionInterface::pressAction());
    act(group->child(1), QAccessibleActionInterface::pressAction());  // already selected
    EXPECT_EQ(asked, std::vector<std::size_t>{2});

    MacSwitch readOnly({"Off", "On"}, 1, MacSwitch::Size::onOff, true, {});
    QAccessibleInterface* text = accessible(&readOnly);
    EXPECT_EQ(text->role(), QAccessible::StaticText);
    EXPECT_EQ(text->text(QAccessible::Name), QStringLiteral("Off, On"));
    EXPECT_EQ(text->childCount(), 0);
    EXPECT_EQ(readOnly.focusPolicy(), Qt::NoFocus);
}

TEST(KitAccessibility, CodesSpellOutAndCopyFromKeysAndTheContextMenu) {
    MacCode code("K7P2", "Pairing code");
    QAccessibleInterface* iface = accessible(&code);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Pairing code K 7 P 2"));
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("K7P2"));
    EXPECT_TRUE(iface->state().selectableText);
    EXPECT_TRUE(iface->state().focusable);

    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    QTest::keyClick(&code, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("K7P2"));

    clipboard->setText(QStringLiteral("before"));
    code.setCode(QStringLiteral("9QX4"));
    std::unique_ptr<QMenu> menu(code.createContextMenu());
    QAction* copy = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Copy")) copy = action;
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isEnabled());
    copy->trigger();
    EXPECT_EQ(clipboard->text(), QStringLiteral("9QX4"));
    EXPECT_EQ(accessible(&code)->text(QAccessible::Name), QStringLiteral("Pairing code 9 Q X 4"));
}

// A scroll area reads as it shows (its viewport, then a bar while it shows, then the corner) and
// has no child past its last or before its first: a reader whose child count went stale asks for
// one more as the rows inside are rebuilt. A text edit, a scroll area with an interface of its
// own, keeps that.
TEST(KitAccessibility, AScrollAreaHasNoChildPastItsEnds) {
    installKitAccessibility();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* tall = new QLabel(QStringLiteral("Rows\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nEnd"));
    QScrollArea* kit = kitScrollArea(tall);
    auto* plain = new QScrollArea;
    plain->setWidget(new QLabel(QStringLiteral("Short")));
    auto* both = new QScrollArea;
    auto* wide = new QLabel(QStringLiteral("Wide\n\n\n\n\n\n\n\n\n\n\n\n\nand tall"));
    wide->setMinimumWidth(900);
    both->setWidget(wide);
    auto* corner = new QWidget;
    both->setCornerWidget(corner);
    auto* edit = new QTextEdit(QStringLiteral("Notes"));
    for (QWidget* w : std::initializer_list<QWidget*>{kit, plain, both, edit}) {
        w->setFixedHeight(90);
        column->addWidget(w);
    }
    window.resize(300, 420);
    window.show();
    QApplication::processEvents();

    struct Case {
        const char* what;
        QAbstractScrollArea* area;
        std::vector<QWidget*> parts;
    };
    const Case cases[] = {
        {"the kit's, with its bar",
         kit,
         {kit->viewport(), kit->verticalScrollBar()->parentWidget()}},
        {"content that fits", plain, {plain->viewport()}},
        {"both bars and a corner",
         both,
         {both->viewport(), both->horizontalScrollBar()->parentWidget(),
          both->verticalScrollBar()->parentWidget(), corner}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QAccessibleInterface* iface = accessible(c.area);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::Client);
        const auto count = static_cast<int>(c.parts.size());
        ASSERT_EQ(iface->childCount(), count);
        for (int i = 0; i < count; ++i) {
            QAccessibleInterface* part = iface->child(i);
            ASSERT_NE(part, nullptr);
            EXPECT_EQ(part->object(), c.parts[static_cast<std::size_t>(i)]);
            EXPECT_EQ(iface->indexOfChild(part), i);
            EXPECT_EQ(part->parent(), iface);
            const QPoint inside = c.parts[static_cast<std::size_t>(i)]->mapToGlobal(QPoint(2, 2));
            EXPECT_EQ(iface->childAt(inside.x(), inside.y()), part);
        }
        // Qt's own reads whatever lies past its list here, and ends the program.
        for (int past = count; past < count + 64; ++past)
            EXPECT_EQ(iface->child(past), nullptr) << past;
        EXPECT_EQ(iface->child(-1), nullptr);
    }
    EXPECT_EQ(accessible(edit)->role(), QAccessible::EditableText);
}

// A window of one of each control, as a page lays them out.
struct KeyboardPage {
    QWidget window;
    int primary = 0, secondary = 0, link = 0;
    std::vector<bool> toggled;
    std::vector<std::size_t> chosen;
    MacButton* first;
    MacToggleRow* row;
    MacToggleRow* disabledRow;
    MacSwitch* sw;
    MacLinkButton* linkButton;
    MacCode* code;
    MacButton* last;

    KeyboardPage() {
        auto* column = new QVBoxLayout(&window);
        first =
            new MacButton("Allow", MacButton::Kind::primary, false, false, [this] { ++primary; });
        row = new MacToggleRow("Pause input", std::nullopt, std::nullopt, false, std::nullopt,
                               false, [this](bool v) { toggled.push_back(v); });
        disabledRow =
            new MacToggleRow("Needs access", std::nullopt, std::nullopt, true, std::nullopt, false,
                             [this](bool v) { toggled.push_back(v); });
        sw = new MacSwitch({"A", "B", "C"}, 0, MacSwitch::Size::regular, false,
                           [this](std::size_t i) { chosen.push_back(i); });
        linkButton = new MacLinkButton("Show me how", [this] { ++link; });
        code = new MacCode("K7P2", "Code");
        last = new MacButton("Done", MacButton::Kind::secondary, false, false,
                             [this] { ++secondary; });
        for (QWidget* w :
             std::initializer_list<QWidget*>{first, row, disabledRow, sw, linkButton, code, last})
            column->addWidget(w);
        window.resize(420, 420);
        window.show();
        window.activateWindow();
    }
};

TEST(KitKeyboard, TabWalksTheControlsInOrderAndSpaceOrReturnOperatesEach) {
    KeyboardPage page;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page.window));
    page.first->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> visited{QApplication::focusWidget()};
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    // The disabled row is passed over; the Off/On switch inside a row is not a stop of its own.
    EXPECT_EQ(visited, (std::vector<QWidget*>{page.first, page.row, page.sw->segment(0),
                                              page.linkButton, page.code, page.last, page.first}));

    QTest::keyClick(page.first, Qt::Key_Space);
    QTest::keyClick(page.first, Qt::Key_Return);
    EXPECT_EQ(page.primary, 2);
    QTest::keyClick(page.row, Qt::Key_Space);
    page.row->setOn(true);
    QTest::keyClick(page.row, Qt::Key_Return);
    EXPECT_EQ(page.toggled, (std::vector<bool>{true, false}));
    QTest::keyClick(page.disabledRow, Qt::Key_Space);
    EXPECT_EQ(page.toggled.size(), 2u);
    QTest::keyClick(page.sw, Qt::Key_Right);
    QTest::keyClick(page.sw, Qt::Key_End);
    QTest::keyClick(page.sw, Qt::Key_Left);  // at the first segment: nothing to the left
    QTest::keyClick(page.sw, Qt::Key_Space);
    EXPECT_EQ(page.chosen, (std::vector<std::size_t>{1, 2, 1}));
    QTest::keyClick(page.linkButton, Qt::Key_Return);
    QTest::keyClick(page.last, Qt::Key_Space);
    EXPECT_EQ(page.link, 1);
    EXPECT_EQ(page.secondary, 1);
}

// A switch is a group of radio buttons as a screen reader expects one: Tab reaches it at its
// checked segment and leaves it after, the arrows move the focus and check as they go (the
// caller answering), and the focus is on the radio button, named by its option, never on the
// group, which the row names.
TEST(KitKeyboard, TabReachesASwitchAtItsCheckedSegmentAndTheArrowsMoveAndCheck) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* before =
        new MacButton(QStringLiteral("Before"), MacButton::Kind::secondary, false, false, [] {});
    MacSwitch* sw = nullptr;
    std::vector<std::size_t> chosen;
    sw = new MacSwitch({"Home", "Public", "Both"}, 1, MacSwitch::Size::regular, false,
                       [&](std::size_t i) {
                           chosen.push_back(i);
                           sw->setSelection(i);
                       });
    auto* row = new MacRow(QStringLiteral("Who can ask"), std::nullopt, std::nullopt, std::nullopt,
                           true, sw);
    auto* after =
        new MacButton(QStringLiteral("After"), MacButton::Kind::secondary, false, false, [] {});
    column->addWidget(before);
    column->addWidget(row);
    column->addWidget(after);
    followLayoutOrder(&window);
    window.resize(480, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    auto focusedOption = [&]() -> QString {
        QWidget* focus = QApplication::focusWidget();
        QAccessibleInterface* iface = focus ? accessible(focus) : nullptr;
        if (!iface || iface->role() != QAccessible::RadioButton) return QStringLiteral("-");
        EXPECT_TRUE(iface->state().focused);
        EXPECT_TRUE(iface->state().checked);
        EXPECT_EQ(iface->parent(), accessible(sw));
        return iface->text(QAccessible::Name);
    };
    before->setFocus(Qt::TabFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_EQ(focusedOption(), QStringLiteral("Public"));
    QAccessibleInterface* group = accessible(sw);
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("Who can ask"));
    EXPECT_FALSE(group->state().focused);
    EXPECT_TRUE(focusRingVisible(QApplication::focusWidget()));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(focusedOption(), QStringLiteral("Both"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(focusedOption(), QStringLiteral("Home"));
    EXPECT_TRUE(focusRingVisible(QApplication::focusWidget()));
    EXPECT_EQ(chosen, (std::vector<std::size_t>{2, 1, 0}));
    // Every option is one to the screen reader; only the checked one is a stop.
    for (int i = 0; i < group->childCount(); ++i)
        EXPECT_TRUE(group->child(i)->state().focusable);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
    QTest::keyClick(after, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focusedOption(), QStringLiteral("Home"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), before);
}

TEST(KitKeyboard, TheFocusRingShowsOnDarkAndBrightControls) {
    KeyboardPage page;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page.window));
    auto lightnessAt = [](QWidget* w, QPoint at) {
        return w->grab().toImage().pixelColor(at).lightness();
    };
    struct Probe {
        QWidget* widget;
        int y;          // a row of pixels the ring crosses
        bool ringDark;  // on a bright fill the ring's dark inner line is what shows
    };
    const Probe probes[] = {
        {page.row, 1, false}, {page.last, 1, false}, {page.sw, 1, false}, {page.first, 3, true}};
    for (const Probe& p : probes) {
        QPoint at(p.widget->width() / 2, p.y);
        page.window.setFocus();
        int before = lightnessAt(p.widget, at);
        p.widget->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(p.widget->hasFocus());
        int after = lightnessAt(p.widget, at);
        if (p.ringDark)
            EXPECT_LT(after, before - 100);
        else
            EXPECT_GT(after, before + 100);
    }
}

// Where a window puts the focus by itself, it shows the ring there, in front or once it comes to
// the front: the start-failure dialog's Quit, and the code of a question that came to the panel
// while another window (the welcome) was in front of it.
TEST(KitKeyboard, WhereAWindowPutsTheFocusItShowsTheRing) {
    {
        StartFailureView dialog(QStringLiteral("Another program is receiving."), {});
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        EXPECT_EQ(QApplication::focusWidget(), dialog.quitButton());
        EXPECT_TRUE(focusRingVisible(dialog.quitButton()));
    }
    {
        MenuPanelState state;
        state.status.headline = "Waiting";
        MenuPanelView panel(state, {});
        panel.show();
        QApplication::setActiveWindow(&panel);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        QWidget front;
        front.show();
        QApplication::setActiveWindow(&front);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&front));
        state.wifiAllow = receiver::WifiAllowQuestion{"Bo's iPad", "4821-0937", "bb"};
        panel.setState(state);
        front.close();
        QApplication::setActiveWindow(&panel);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(dynamic_cast<MacCode*>(focus)) << focus->accessibleName().toStdString();
        EXPECT_TRUE(focusRingVisible(focus));
    }
}

// A field's text takes the focus; the ring goes round the field, and only for the keyboard.
TEST(KitKeyboard, AFieldShowsTheRingWhenItsTextHasTheKeyboardFocus) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* before =
        new MacButton(QStringLiteral("Before"), MacButton::Kind::secondary, false, false, [] {});
    auto* field = new MacField(QStringLiteral("3F2A-91C0-77DE-0B14"), true);
    column->addWidget(before);
    column->addWidget(field);
    window.resize(320, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QPoint at(field->width() / 2, 1);
    auto lightness = [&] { return field->grab().toImage().pixelColor(at).lightness(); };
    const int resting = lightness();
    field->text()->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(lightness(), resting);
    before->setFocus(Qt::TabFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(field->text()->hasFocus());
    EXPECT_GT(lightness(), resting + 100);
    QTest::keyClick(field->text(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(lightness(), resting);
}

// The texts the keyboard reaches to read and copy (what could not be done, a fingerprint, why a
// start did not go on) take the focus without a caret: nothing in them can be typed. The whole
// text is selected with Ctrl+A and copied with Ctrl+C.
TEST(KitKeyboard, ATextToReadAndCopyTakesTheFocusWithoutACaret) {
    const QString words = QStringLiteral("The data folder /home/sam/.local/share/vellox is away.");
    auto* row = new MacTitleRow(QStringLiteral("Not forgotten"), words,
                                CompanionStatus::Signal::failed, std::nullopt, false, true);
    row->makeSubtitleAStop();
    auto* field = new MacField(QStringLiteral("3F2A-91C0-77DE-0B14"), true);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->addWidget(row);
    column->addWidget(field);
    window.resize(420, 220);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    StartFailureView dialog(words, {});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const struct {
        const char* what;
        QLabel* text;
        QString copied;
    } stops[] = {{"the row's words", row->subtitleLabel(), words},
                 {"the field's text", static_cast<QLabel*>(field->text()),
                  QStringLiteral("3F2A-91C0-77DE-0B14")},
                 {"the start's reason", dialog.reason(), words}};
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.what);
        QApplication::setActiveWindow(stop.text->window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(stop.text->window()));
        stop.text->clearFocus();
        const QImage resting = stop.text->grab().toImage();
        stop.text->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(stop.text->hasFocus());
        // A caret is drawn the moment the focus comes, then blinks.
        EXPECT_EQ(stop.text->grab().toImage(), resting) << "something is drawn in the text";
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("before"));
        QTest::keyClick(stop.text, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(stop.text, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(clipboard->text(), stop.copied);
    }
}

}  // namespace
}  // namespace vellox::companion
