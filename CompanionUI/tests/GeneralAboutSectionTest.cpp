/*
 * Runs the General and About pages as widgets, clicking their controls and comparing what they
 * show with what they were given. FakeModel holds the state, and its closures let a page read that
 * state, while writes and requests are recorded as lists or counts. A test changes the fake's
 * fields, then makes the page read them again by a click, a fresh show or modelChanged(). The fake
 * is declared before the page in each test, so it outlives the closures the page holds.
 */
#include "CompanionUI/AboutSection.h"
#include "CompanionUI/GeneralSection.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacSwitch.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace vellox::companion {
namespace {

using Kind = LoginItemState::Kind;

// Matches by dynamic_cast, so T needs no meta-object of its own. Hidden descendants are included,
// root itself is not.
template <typename T> std::vector<T*> all(QWidget* root) {
    std::vector<T*> found;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(w)) found.push_back(t);
    return found;
}

// A stand-in for the model: the switch asks the "system", which answers with its own state.
struct FakeModel {
    MenuGlass glass = MenuGlass::liquid;
    LoginItemState login{Kind::off, ""};
    // What login becomes after any set request, whatever was asked for. A test changes it to make
    // the answer differ from the request.
    LoginItemState systemAfterSet{Kind::on, ""};
    std::vector<bool> sets;
    std::vector<MenuGlass> glasses;
    int refreshes = 0;
    int openedLoginItems = 0;

    // The closures capture this, so the fake must neither move nor be destroyed while a page uses
    // the model.
    GeneralModel model() {
        return GeneralModel{[this] { return glass; },
                            [this] { return login; },
                            [this](MenuGlass g) {
                                glasses.push_back(g);
                                glass = g;
                            },
                            [this](bool on) {
                                sets.push_back(on);
                                login = systemAfterSet;
                            },
                            [this] { ++refreshes; },
                            [this] { ++openedLoginItems; }};
    }
};

void click(QWidget* w, QPoint at) {
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
}

TEST(GeneralPage, LoginSwitchFollowsWhatTheSystemReports) {
    FakeModel fake;
    GeneralSection page(fake.model());
    page.resize(560, 300);
    page.show();
    EXPECT_EQ(fake.refreshes, 1);  // read afresh on showing
    auto* row = dynamic_cast<MacToggleRow*>(page.loginRow());
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->isOn());
    EXPECT_FALSE(row->disabled());

    click(row, QPoint(20, row->height() / 2));
    EXPECT_EQ(fake.sets, (std::vector<bool>{true}));
    // Looked up again after the click, so the test doesn't depend on the page keeping the same row
    // widget.
    row = dynamic_cast<MacToggleRow*>(page.loginRow());
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isOn());

    // The system refuses: the row shows off again.
    fake.systemAfterSet = {Kind::off, ""};
    click(row, QPoint(20, row->height() / 2));
    row = dynamic_cast<MacToggleRow*>(page.loginRow());
    EXPECT_FALSE(row->isOn());
}

TEST(GeneralPage, ApprovalAndUnavailableRows) {
    FakeModel fake;
    fake.login = {Kind::needsApproval, ""};
    GeneralSection page(fake.model());
    page.show();
    ASSERT_EQ(dynamic_cast<MacToggleRow*>(page.loginRow()), nullptr);
    // While approval is pending there is nothing to toggle: the row offers a single button, which
    // leads to the login items.
    EXPECT_TRUE(all<MacOnOff>(page.loginRow()).empty());
    auto dropdowns = all<MacDropdownButton>(page.loginRow());
    ASSERT_EQ(dropdowns.size(), 1u);
    EXPECT_EQ(page.loginRow()->subtitleLabel()->text(),
              QStringLiteral("Allow Stylora in your desktop's autostart settings to finish."));
    dropdowns[0]->click();
    EXPECT_EQ(fake.openedLoginItems, 1);

    // Approved elsewhere; the page shows again.
    fake.login = {Kind::on, ""};
    // Hiding comes first because show() on a visible widget does nothing, and the page would not
    // read the new state.
    page.hide();
    page.show();
    auto* row = dynamic_cast<MacToggleRow*>(page.loginRow());
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isOn());

    fake.login = LoginItemState{Kind::unavailable, "No place to keep the autostart entry."};
    page.modelChanged();
    row = dynamic_cast<MacToggleRow*>(page.loginRow());
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->disabled());
    EXPECT_FALSE(row->isOn());
    EXPECT_EQ(row->subtitleLabel()->text(),
              QStringLiteral("No place to keep the autostart entry."));
    click(row, QPoint(20, row->height() / 2));
    // Covers the whole test: neither the approval button, the changes of state nor the click on
    // the disabled row may send a set request.
    EXPECT_TRUE(fake.sets.empty());
}

TEST(GeneralPage, PickingSolidSetsTheGlass) {
    FakeModel fake;
    GeneralSection page(fake.model());
    page.resize(560, 300);
    page.show();
    MacSwitch* style = page.styleSwitch();
    EXPECT_EQ(style->width(), 220);
    EXPECT_EQ(style->selection(), std::optional<std::size_t>(0));
    // At a width of 220 the click lands at x = 165, well right of the middle at 110, so it picks
    // the second segment.
    QTest::mouseClick(style, Qt::LeftButton, {},
                      QPoint(int(style->width() * 0.75), style->height() / 2));
    EXPECT_EQ(fake.glasses, (std::vector<MenuGlass>{MenuGlass::solid}));
    page.modelChanged();
    // Uses the pointer fetched before the change, so the switch has to be updated in place.
    EXPECT_EQ(style->selection(), std::optional<std::size_t>(1));
}

TEST(AboutPage, BuildLineAndWelcomeTour) {
    int welcomed = 0;
    AboutSection dev([&] { ++welcomed; }, std::nullopt);
    EXPECT_EQ(dev.buildLine()->text(), QStringLiteral("Development build"));
    AboutSection release([&] { ++welcomed; }, BuildInfo{"2.0", "100"});
    EXPECT_EQ(release.buildLine()->text(), QStringLiteral("2.0 (100)"));
    EXPECT_EQ(release.welcomeButton()->toolTip(), QStringLiteral("Show the welcome window again"));
    release.welcomeButton()->click();
    // Both pages share the counter, but only the release page's button is clicked, so building
    // either page must not call the closure.
    EXPECT_EQ(welcomed, 1);
}

}  // namespace
}  // namespace vellox::companion
