/*
 * Exercises the mapping page, the app keys page and the app picker against in-memory models.
 * Changes made on a model must show up in the widgets' labels, rows and cells, while clicks, drags
 * and row actions must come back as entries in the model's journal or as a changed allowlist.
 * Replaced widgets are deleted later, so the row and cell helpers flush those deletions before
 * they look. Tests that compare the whole journal clear it after the page is built, since opening
 * the page already writes to it.
 */
#include "CompanionUI/AppKeysSection.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacAppPicker.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MappingSection.h"

#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace vellox::companion {
namespace {

// Follows findChildren's order, which changes when a widget is raised among its siblings. Code
// that needs rows by position has to sort them, as rows() does.
template <typename T> std::vector<T*> all(QWidget* root) {
    std::vector<T*> found;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(w)) found.push_back(t);
    return found;
}

// Needs the exact text and ignores visibility, so an expected absence means that no label below
// root still holds the text, not merely that it is hidden.
bool showsText(QWidget* root, const QString& text) {
    for (auto* label : all<QLabel>(root))
        if (label->text() == text) return true;
    return false;
}

// Ids and names count from 0, so two lists made with the same prefix overlap from the start:
// numbered(15) is the first half of numbered(30). The picker test relies on that.
std::vector<AppKey> numbered(std::size_t count, const std::string& prefix = "org.example.app") {
    std::vector<AppKey> result;
    for (std::size_t i = 0; i < count; ++i)
        result.push_back({prefix + std::to_string(i), "App " + std::to_string(i)});
    return result;
}

TEST(MappingSectionWidget, FollowsTheModelAndTheScreens) {
    MemoryMappingPageModel model;
    std::vector<DisplayArrangement::Display> screens = {{"Main", {0, 0, 1000, 500}, true}};
    // The page gets a function that reads the local list by reference. Changing the list does
    // nothing by itself; refreshScreens() reads it again.
    MappingSection page(model, [&] { return screens; });
    page.resize(600, 500);
    page.show();

    EXPECT_TRUE(showsText(&page, "No iPad connected"));
    EXPECT_TRUE(showsText(&page, "Shows once an iPad connects"));
    EXPECT_FALSE(showsText(&page, "Speed"));
    // This pointer is used again after the mapping and the screens have changed, so the page must
    // update the picture in place and not replace it.
    QWidget* picture = nullptr;
    for (auto* w : page.findChildren<QWidget*>())
        if (w->accessibleName() == "Display arrangement") picture = w;
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->accessibleDescription(),
              "One display; the iPad maps to the whole main display");

    receiver::ReceiverStatus::Mapping mouse;
    mouse.mode = mapping::MappingMode::mouse;
    mouse.gain = 1.5;
    // The page follows the model within this call: the new labels are checked without running any
    // events.
    model.setMapping(mouse);
    EXPECT_TRUE(showsText(&page, "Speed"));
    EXPECT_TRUE(showsText(&page, QString::fromUtf8("1.5\u00D7")));
    EXPECT_TRUE(showsText(&page, "Screen mapping only"));
    EXPECT_FALSE(showsText(&page, "No iPad connected"));

    // A display attached while the page is open: read again without rebuilding the page.
    screens.push_back({"Side", {1000, 0, 1000, 500}, false});
    page.refreshScreens();
    EXPECT_EQ(page.screens().size(), 2u);
    EXPECT_TRUE(picture->accessibleDescription().startsWith("2 displays; the iPad maps to "));
}

TEST(MappingSectionWidget, CurrentScreensPutThePrimaryFirst) {
    const auto screens = MappingSection::currentScreens();
    ASSERT_FALSE(screens.empty());
    EXPECT_TRUE(screens.front().isMain);
    // Starts at the second screen; with a single screen there is nothing more to check.
    for (std::size_t i = 1; i < screens.size(); ++i)
        EXPECT_FALSE(screens[i].isMain);
}

// Each test calls build() first, because page is null until then. rows(), grip() and cells() look
// the widgets up afresh, as a change to the list can replace them.
class AppKeysWidget : public ::testing::Test {
protected:
    // The model is filled before the page is made, so the page starts from the finished lists.
    // Showing it and running the events settles the layout, which the drag test needs for its row
    // positions.
    void build(std::size_t allowed, std::size_t installed = 30) {
        model.setInstalled(numbered(installed));
        model.setAllowlist(AppKeyAllowlist(numbered(allowed)));
        page = std::make_unique<AppKeysSection>(model);
        page->resize(680, 1400);
        page->show();
        QApplication::processEvents();
    }
    std::vector<AppKeyRow*> rows() {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The dragged row is raised above the others: order them by place in the list.
        auto found = all<AppKeyRow>(page.get());
        std::sort(found.begin(), found.end(),
                  [](AppKeyRow* a, AppKeyRow* b) { return a->index() < b->index(); });
        return found;
    }
    AppKeyGrip* grip(std::size_t row) { return all<AppKeyGrip>(rows().at(row)).at(0); }
    std::vector<PickerCell*> cells() {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return all<PickerCell>(page.get());
    }

    // Declared before page so that it is destroyed after it: the section is built on this model.
    MemoryAppKeysPageModel model;
    std::unique_ptr<AppKeysSection> page;
};

TEST_F(AppKeysWidget, EmptyListShowsTheHintAndThePickerScans) {
    build(0);
    EXPECT_TRUE(showsText(page.get(), "No apps yet"));
    EXPECT_TRUE(showsText(page.get(), "0 of 16"));
    EXPECT_FALSE(
        showsText(page.get(), "Drag the grip to reorder. The iPad gets the list in this order."));
    EXPECT_TRUE(rows().empty());
    // Searches the journal for the entry, so others may stand beside it.
    EXPECT_NE(std::find(model.journal.begin(), model.journal.end(), "scan"), model.journal.end());
}

TEST_F(AppKeysWidget, DraggingAGripMovesTheAppWhereItWasShown) {
    build(5);
    // Drops what opening the page wrote, so the comparison after the release sees only the drag.
    model.journal.clear();
    AppKeyGrip* handle = grip(0);
    const QPoint start(12, 18);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    // Under the 2-point threshold nothing starts.
    QMouseEvent small(QEvent::MouseMove, QPointF(start) + QPointF(0, 1),
                      handle->mapToGlobal(QPointF(start) + QPointF(0, 1)), Qt::NoButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(handle, &small);
    EXPECT_FALSE(page->dragging());

    // A move changes no button, hence NoButton, but the left one is still held. 80 points is far
    // enough to pass the next row.
    QMouseEvent moved(QEvent::MouseMove, QPointF(start) + QPointF(0, 80),
                      handle->mapToGlobal(QPointF(start) + QPointF(0, 80)), Qt::NoButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(handle, &moved);
    EXPECT_EQ(page->dragging(), 0u);
    EXPECT_EQ(page->dragY(), 80);
    // Sorted by index, the dragged row is still entry 0: during the drag only the positions on
    // screen change, and the model hears of the move at the release.
    auto shown = rows();
    EXPECT_TRUE(shown[0]->isLifted());
    EXPECT_EQ(shown[1]->y(), 0);  // row 1 moved up one place
    EXPECT_EQ(shown[0]->y(), 80);

    QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(0, 80));
    // The target is a gap counted before the app is taken out. From 0 1 2 3 4, moving 0 to gap 2
    // puts it before app 2 and gives 1 0 2 3 4, so the app ends at index 1.
    EXPECT_EQ(model.journal, (std::vector<std::string>{"move 0 to 2"}));
    EXPECT_FALSE(page->dragging());
    EXPECT_EQ(model.allowlist().apps[1].bundleID, "org.example.app0");
    EXPECT_EQ(rows()[1]->app().bundleID, "org.example.app0");
}

TEST_F(AppKeysWidget, DragPastTheEndAndEdgeMovesDoNothing) {
    build(3);
    model.journal.clear();
    // Pulls the last of three rows far below the list. The nearest place is the one it already
    // has, so ending the drag must not write a move.
    page->dragChanged(2, 500);
    page->dragEnded(2);
    page->move(0, std::size_t(-1));  // "Move up" on the first row never gets here, but is safe
    for (QAction* action : rows()[2]->actions())
        if (action->text() == "Move down") action->trigger();
    for (QAction* action : rows()[0]->actions())
        if (action->text() == "Move up") action->trigger();
    EXPECT_TRUE(model.journal.empty());

    for (QAction* action : rows()[1]->actions())
        if (action->text() == "Move up") action->trigger();
    // Upwards the gap and the final index are the same: 1 to 0 makes the app the first.
    EXPECT_EQ(model.journal, (std::vector<std::string>{"move 1 to 0"}));
}

TEST_F(AppKeysWidget, RemoveButtonRemovesByIdAndRenumbers) {
    build(3);
    auto buttons = all<MacIconButton>(rows()[0]);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->accessibleName(), "Remove App 0");
    QTest::mouseClick(buttons[0], Qt::LeftButton, {}, buttons[0]->rect().center());
    // Looks only at the last entry, because the journal was not cleared after the build.
    EXPECT_EQ(model.journal.back(), "remove org.example.app0");
    auto left = rows();
    ASSERT_EQ(left.size(), 2u);
    // The leading number is the place in the list and is counted anew, while the name stays: App 1
    // now stands first.
    EXPECT_EQ(left[0]->accessibleName(), "1. App 1");
}

TEST_F(AppKeysWidget, PickerAddsAndTurnsFullAtSixteen) {
    build(15);
    auto offered = cells();
    ASSERT_FALSE(offered.empty());
    EXPECT_TRUE(offered[0]->isEnabled());
    // Apps 0 to 14 are on the wheel already and are not offered again, so the first cell is App
    // 15.
    EXPECT_EQ(offered[0]->accessibleName(), "Add App 15");
    QTest::mouseClick(offered[0], Qt::LeftButton, {}, offered[0]->rect().center());
    EXPECT_EQ(model.allowlist().apps.size(), 16u);
    EXPECT_TRUE(showsText(page.get(), "Wheel is full"));
    EXPECT_TRUE(showsText(page.get(), "16 of 16"));
    EXPECT_TRUE(showsText(page.get(), "Remove an app to add another. The iPad's wheel holds 16."));
    for (auto* cell : cells()) {
        EXPECT_FALSE(cell->isEnabled());
        EXPECT_TRUE(cell->accessibleName().endsWith(", wheel is full"));
    }
    // A click on a dimmed cell must leave no trace, so the journal's length is compared before and
    // after.
    const std::size_t before = model.journal.size();
    auto dimmed = cells();
    QTest::mouseClick(dimmed[0], Qt::LeftButton, {}, dimmed[0]->rect().center());
    EXPECT_EQ(model.journal.size(), before);
}

TEST(MacAppPickerWidget, PagesQueriesAndSuggestions) {
    MemoryAppKeysPageModel model;
    auto installed = numbered(60);
    installed.push_back({"org.kde.krita", "Krita"});
    model.setInstalled(installed);
    MacAppPicker picker(model);
    picker.resize(680, 900);
    picker.show();
    auto cells = [&] {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return all<PickerCell>(&picker);
    };
    // Krita is suggested and also in the all-apps grid.
    EXPECT_TRUE(showsText(&picker, "Suggested"));
    // One suggested cell and a full grid page of 24. The 61 apps therefore take three pages: 24,
    // 24 and 13.
    EXPECT_EQ(cells().size(), 1u + 24u);

    // Pages count from 0 here and from 1 in the spoken name, so page 2 reads "Page 3 of 3".
    picker.setPage(2);
    auto arrows = all<PickerPageArrow>(&picker);
    ASSERT_EQ(arrows.size(), 2u);
    EXPECT_TRUE(arrows[0]->isEnabled());
    EXPECT_FALSE(arrows[1]->isEnabled());  // the last page
    auto dots = all<PickerPageDots>(&picker);
    ASSERT_EQ(dots.size(), 1u);
    EXPECT_EQ(dots[0]->accessibleName(), "Page 3 of 3");

    // Typing returns to the first page and hides the suggestions.
    QTest::keyClicks(picker.searchField(), "krita");
    EXPECT_EQ(picker.page(), 0u);
    EXPECT_FALSE(showsText(&picker, "Suggested"));
    EXPECT_TRUE(showsText(&picker, "Matches"));
    EXPECT_EQ(cells().size(), 1u);

    picker.setQuery("nothing like it");
    EXPECT_TRUE(
        showsText(&picker, QString::fromUtf8("No app matches \u201Cnothing like it\u201D.")));
    EXPECT_TRUE(cells().empty());

    // A shrinking list clamps the shown page and keeps the asked one.
    picker.setQuery("");
    picker.setPage(2);
    model.setInstalled(numbered(30));
    EXPECT_EQ(picker.page(), 2u);
    // 30 apps fill two pages, 24 and 6. The asked page 2 no longer exists, so the last one is
    // shown, while page() still returns 2.
    EXPECT_EQ(all<PickerPageDots>(&picker).at(0)->accessibleName(), "Page 2 of 2");
}

TEST(MacAppPickerWidget, CellsGrowUnderThePointerUnlessTheListIsFull) {
    PickerCell open({"a.b.c", "Open"}, QPixmap(), false, {});
    PickerCell full({"a.b.d", "Full"}, QPixmap(), true, {});
    for (PickerCell* cell : {&open, &full}) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(cell, &enter);
    }
    // The scale can be read right after the event because the test environment sets a still-frames
    // motion policy; a running animation would still be on its way.
    EXPECT_DOUBLE_EQ(open.iconScale(), 1.06);
    EXPECT_DOUBLE_EQ(full.iconScale(), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&open, &leave);
    EXPECT_DOUBLE_EQ(open.iconScale(), 1);
}

TEST(MacAppPickerWidget, LooksForAppsWhileTheFirstScanRuns) {
    MemoryAppKeysPageModel model;
    model.setScanning(true);
    MacAppPicker picker(model);
    EXPECT_TRUE(showsText(&picker, QString::fromUtf8("Looking for apps\u2026")));
    // Scanning is never switched off by the test: the arrival of apps is enough to replace the
    // hint with the grid, in a picker that is already built.
    model.setInstalled(numbered(2));
    EXPECT_FALSE(showsText(&picker, QString::fromUtf8("Looking for apps\u2026")));
    EXPECT_TRUE(showsText(&picker, "All apps"));
}

}  // namespace
}  // namespace vellox::companion
