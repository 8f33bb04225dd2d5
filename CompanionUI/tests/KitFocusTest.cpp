// Where the keyboard goes in a window whose rows come and go: the Tab and reading orders follow
// what is drawn, the focus moves on from a row that goes, and Escape answers a question.

#include "CompanionUI/KitFocus.h"
#include "CompanionUI/KitRows.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacStyle.h"

#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vellox::companion {
namespace {

MacButton* button(const std::string& title, std::vector<std::string>* pressed = nullptr) {
    return new MacButton(QString::fromStdString(title), MacButton::Kind::secondary, false, true,
                         [pressed, title] {
                             if (pressed) pressed->push_back(title);
                         });
}

// A row of two stops, "<key> field" and "<key> forget": the field only shows (it changes
// nothing when pressed), unless `forgetOnly` leaves the row only its Forget.
KitRows::Row row(const std::string& key, bool forgetOnly = false) {
    return {key, [key, forgetOnly] {
                auto* box = new QWidget;
                auto* line = new QHBoxLayout(box);
                if (!forgetOnly) {
                    QWidget* field = button(key + " field");
                    markQuiet(field);
                    line->addWidget(field);
                }
                line->addWidget(button(key + " forget"));
                return box;
            }};
}

std::vector<KitRows::Row> rows(std::initializer_list<const char*> keys) {
    std::vector<KitRows::Row> out;
    for (const char* key : keys)
        out.push_back(row(key));
    return out;
}

// "Top", the rows, then "Bottom", in an active window.
struct Window {
    QWidget window;
    KitRows* column;
    MacButton* top;
    MacButton* bottom;

    Window() {
        auto* box = new QVBoxLayout(&window);
        box->addWidget(top = button("Top"));
        box->addWidget(column = new KitRows(6));
        box->addWidget(bottom = button("Bottom"));
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // The names of the stops Tab meets from "Top" round to it again.
    std::vector<std::string> tabOrder() {
        std::vector<std::string> order;
        QWidget* at = top;
        do {
            if ((at->focusPolicy() & Qt::TabFocus) && at->isVisible())
                order.push_back(static_cast<QAbstractButton*>(at)->text().toStdString());
            at = at->nextInFocusChain();
        } while (at != top && order.size() < 50);
        return order;
    }

    // The rows' first stops in the order assistive technology reads the column's children.
    std::vector<std::string> readingOrder() {
        std::vector<std::string> order;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(column);
        for (int i = 0; i < iface->childCount(); ++i) {
            QAccessibleInterface* rowIface = iface->child(i);
            if (rowIface && rowIface->childCount() > 0)
                order.push_back(rowIface->child(0)->text(QAccessible::Name).toStdString());
        }
        return order;
    }

    std::string focused() {
        auto* at = dynamic_cast<QAbstractButton*>(QApplication::focusWidget());
        return at ? at->text().toStdString() : std::string();
    }
};

// A row made after its neighbours and the button below them is read and reached where it stands,
// not last.
TEST(KitFocus, RowsMadeLaterAreReadAndReachedWhereTheyAreDrawn) {
    Window w;
    w.column->show(rows({"a", "c"}));
    followLayoutOrder(&w.window);
    w.column->show(rows({"a", "b", "c"}));
    followLayoutOrder(&w.window);
    EXPECT_EQ(w.tabOrder(),
              (std::vector<std::string>{"Top", "a field", "a forget", "b field", "b forget",
                                        "c field", "c forget", "Bottom"}));
    EXPECT_EQ(w.readingOrder(), (std::vector<std::string>{"a field", "b field", "c field"}));
}

// When the row holding the focus goes (its iPad forgotten), the focus moves on with the ring of
// a focus the keyboard had put there, only ever to a control that changes nothing: the same
// control of the row now in its place when it is such a one, else the first such after, else the
// nearest before, else one beside the column ("Bottom" only opens), else the window itself; never
// to a Forget, where a Space meant for the control that went would forget another iPad.
TEST(KitFocus, TheFocusMovesOnToTheNextRowWhenItsRowGoes) {
    struct Case {
        const char* name;
        std::vector<const char*> before;
        const char* focus;
        std::vector<const char*> after;
        const char* expected;
        bool bottomOpens = true;
    };
    const Case cases[] = {
        {"a middle row", {"a", "b", "c"}, "b forget", {"a", "c"}, "c field"},
        {"the first field", {"a", "b"}, "a field", {"b"}, "b field"},
        {"the last row", {"a", "b", "c"}, "c forget", {"a", "b"}, "b field"},
        {"a row replaced by a new one", {"a", "b"}, "a forget", {"n", "b"}, "n field"},
        {"past rows with only a Forget",
         {"a", "b", "!c", "d"},
         "b forget",
         {"a", "!c", "d"},
         "d field"},
        {"the only row", {"a"}, "a forget", {}, "Bottom"},
        {"nothing beside that only shows", {"a"}, "a forget", {}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        if (c.bottomOpens) markQuiet(w.bottom);
        auto rowOf = [](const char* key) { return key[0] == '!' ? row(key + 1, true) : row(key); };
        std::vector<KitRows::Row> before;
        for (const char* key : c.before)
            before.push_back(rowOf(key));
        w.column->show(std::move(before));
        followLayoutOrder(&w.window);
        QWidget* focus = nullptr;
        for (auto* b : w.window.findChildren<QAbstractButton*>())
            if (b->text() == QString::fromUtf8(c.focus)) focus = b;
        ASSERT_NE(focus, nullptr);
        focus->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(focusRingVisible(focus));
        std::vector<KitRows::Row> after;
        for (const char* key : c.after)
            after.push_back(rowOf(key));
        w.column->show(std::move(after));
        EXPECT_EQ(w.focused(), c.expected);
        if (*c.expected)
            EXPECT_TRUE(focusRingVisible(QApplication::focusWidget()));
        else
            EXPECT_EQ(QApplication::focusWidget(), &w.window);
    }
}

// Escape answers the question that holds the focus, else the one shown last; a hidden question
// and a window without one are left alone.
TEST(KitFocus, EscapeAnswersTheQuestionHoldingTheFocusElseTheLastShown) {
    Window w;
    std::vector<std::string> pressed;
    auto question = [&pressed](const std::string& name) {
        auto* box = new QWidget;
        auto* line = new QHBoxLayout(box);
        auto* cancel = button(name + " cancel", &pressed);
        line->addWidget(button(name + " answer", &pressed));
        line->addWidget(cancel);
        markQuestion(box, cancel);
        return box;
    };
    EXPECT_FALSE(cancelOpenQuestion(&w.window));
    QWidget* first = question("first");
    QWidget* second = question("second");
    w.column->show({{"first", [first] { return first; }}, {"second", [second] { return second; }}});
    first->findChildren<QAbstractButton*>().front()->setFocus();
    EXPECT_TRUE(cancelOpenQuestion(&w.window));
    w.top->setFocus();
    EXPECT_TRUE(cancelOpenQuestion(&w.window));
    second->hide();
    EXPECT_TRUE(cancelOpenQuestion(&w.window));
    first->hide();
    EXPECT_FALSE(cancelOpenQuestion(&w.window));
    EXPECT_EQ(pressed, (std::vector<std::string>{"first cancel", "second cancel", "first cancel"}));
}

}  // namespace
}  // namespace vellox::companion
