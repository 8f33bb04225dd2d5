#include "CompanionUI/DiagnosticsBlock.h"
#include "CompanionUI/DelayCard.h"
#include "CompanionUI/DelayGraphView.h"
#include "CompanionUI/DiagnosticsShareSheet.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacSwitch.h"
#include "CompanionUI/Presentation/DelayGraphPlot.h"
#include "CompanionUI/Presentation/FileSharing.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace vellox::companion {
namespace {

using diagnostics::DelayPoint;
using diagnostics::DiagRoute;
using diagnostics::HistoryRange;
using namespace std::chrono;

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

QStringList rowNames(const QWidget& sheet, const QString& prefix) {
    QStringList names;
    for (auto* child : sheet.findChildren<QWidget*>())
        if (child->accessibleName().startsWith(prefix)) names << child->accessibleName();
    return names;
}

class DiagnosticsBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("vellox-diag-ui-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        source.summary.counters = {{"Posted", "3"}, {"Post failures", "0"}};
        source.summary.lastError = "None";
        source.summary.targetApp = "None yet";
        services.sharing = &sharing;
        services.shareFolder = folder / "shared";
        services.chooseSavePath = [this](QWidget*, const QString& name) {
            offeredNames << name;
            if (whileChoosing) whileChoosing();
            return savePath;
        };
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::unique_ptr<DiagnosticsBlock> makePage(HistoryRange range = HistoryRange::oneMinute) {
        auto page = std::make_unique<DiagnosticsBlock>(source, range, services);
        page->setClock([] { return sys_days{2026y / 12 / 13} + 13h + 18min; });
        page->resize(640, 700);
        return page;
    }

    std::filesystem::path folder;
    MemoryDiagnosticsSource source;
    RecordingFileSharing sharing;
    DiagnosticsShareServices services;
    std::optional<std::filesystem::path> savePath;
    QStringList offeredNames;
    std::function<void()> whileChoosing;  // what happens while the save dialog is open
};

TEST_F(DiagnosticsBlockTest, ShowsTheSourceAndFollowsItsChanges) {
    auto page = makePage();
    EXPECT_EQ(page->delayCard()->readoutTexts(), (QStringList{"\u2014", "\u2014", "\u2014", "0"}));
    EXPECT_EQ(page->videoValue()->text(), "Not sharing");
    EXPECT_EQ(page->lastErrorValue()->palette().color(QPalette::WindowText),
              qcolor(MacPalette::text));
    EXPECT_EQ(page->recordButton()->text(), "Record session");

    source.summary.lastError = "";  // anything but exactly "None" is an alert, empty included
    source.format = "H.264 1920\u00D71080";
    source.log.history.append(DelayPoint(70, DiagRoute::usb, 4.0, 6.0, 2));
    source.notify();
    EXPECT_EQ(page->lastErrorValue()->palette().color(QPalette::WindowText),
              qcolor(MacPalette::alert));
    EXPECT_EQ(page->videoValue()->text(), "H.264 1920\u00D71080");
    EXPECT_EQ(page->delayCard()->readoutTexts(), (QStringList{"4 ms", "4 ms", "6 ms", "2"}));

    page.reset();
    EXPECT_EQ(source.observerCount(), 0u);  // nothing of the page outlives it
}

TEST_F(DiagnosticsBlockTest, SpanSwitchMovesCardAndGraphTogether) {
    for (uint32_t t = 0; t < 200; ++t)
        source.log.history.append(DelayPoint(t, DiagRoute::usb, t < 100 ? 40.0 : 2.0, {}, 0));
    auto page = makePage();
    page->show();
    EXPECT_EQ(page->delayCard()->readoutTexts()[2], "2 ms");
    QTest::mouseClick(page->rangeSwitch(), Qt::LeftButton, {}, QPoint(120, 10));
    EXPECT_EQ(page->range(), HistoryRange::tenMinutes);
    EXPECT_EQ(page->rangeSwitch()->selection(), std::optional<std::size_t>(1));
    EXPECT_EQ(page->delayCard()->graph()->range(), HistoryRange::tenMinutes);
    EXPECT_EQ(page->delayCard()->readoutTexts()[2], "40 ms");
    EXPECT_EQ(page->delayCard()->graph()->accessibleName(), "Delay over the last 10 minutes");
}

TEST_F(DiagnosticsBlockTest, RecordButtonTogglesTheSession) {
    auto page = makePage();
    page->show();
    QTest::mouseClick(page->recordButton(), Qt::LeftButton);
    EXPECT_EQ(source.recordingPresses, 1);
    EXPECT_EQ(page->recordButton()->text(), "Stop \u00B7 0:00");
    EXPECT_EQ(page->recordButton()->accessibleName(), "Stop recording");
    QTest::mouseClick(page->recordButton(), Qt::LeftButton);
    EXPECT_EQ(page->recordButton()->text(), "Record session");
}

TEST_F(DiagnosticsBlockTest, FailedExportStillOpensTheSheetWithOnlyCancel) {
    source.log.startSession();
    source.log.stopSession();  // stopped, yet the file would hold it
    auto page = makePage();
    page->shareDiagnostics();
    auto* sheet = page->shareSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->exported().failed);
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->shareButton()->isEnabled());
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    EXPECT_EQ(rowNames(*sheet, "Included: ").size(), 6);
    EXPECT_EQ(rowNames(*sheet, "Never included: ").size(), 3);
    sheet->save();
    EXPECT_TRUE(offeredNames.isEmpty());
    EXPECT_FALSE(sheet->saved());
}

TEST_F(DiagnosticsBlockTest, SaveWritesTheExportBytesAndMarksTheSheet) {
    source.exportFile =
        DiagnosticsFile{{'{', '\n', '}'}, "Stylora-diagnostics-2026-12-13-1318.json"};
    auto page = makePage();
    page->shareDiagnostics();
    auto* sheet = page->shareSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(source.lastExportAt, sys_days{2026y / 12 / 13} + 13h + 18min);
    EXPECT_EQ(rowNames(*sheet, "Included: ").size(), 5);

    sheet->save();  // cancelled
    EXPECT_FALSE(sheet->saved());
    savePath = folder / "chosen.json";
    sheet->save();
    EXPECT_TRUE(sheet->saved());
    EXPECT_EQ(contents(*savePath), "{\n}");
    savePath = folder / "missing" / "x.json";  // fails: changes nothing
    sheet->save();
    EXPECT_TRUE(sheet->saved());
    EXPECT_EQ(offeredNames, QStringList(3, "Stylora-diagnostics-2026-12-13-1318.json"));
}

// The page goes while the save dialog is open (the settings window shows another page under it,
// as a screen reader can ask): the sheet went with it, and nothing of it is touched when the
// dialog returns.
TEST_F(DiagnosticsBlockTest, APageGoneWhileTheSaveDialogIsOpenLeavesNothingToTouch) {
    source.exportFile =
        DiagnosticsFile{{'{', '\n', '}'}, "Stylora-diagnostics-2026-12-13-1318.json"};
    auto page = makePage();
    page->shareDiagnostics();
    auto* sheet = page->shareSheet();
    ASSERT_NE(sheet, nullptr);
    savePath = folder / "chosen.json";
    whileChoosing = [&page] { page.reset(); };
    sheet->save();
    EXPECT_FALSE(page);
    EXPECT_FALSE(std::filesystem::exists(*savePath));
}

TEST_F(DiagnosticsBlockTest, ShareOffersTheFolderAndTheClipboard) {
    source.exportFile = DiagnosticsFile{{'[', ']'}, "Stylora-diagnostics-2026-12-13-1318.json"};
    auto page = makePage();
    page->shareDiagnostics();
    auto* sheet = page->shareSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(sheet->shareMenu(), nullptr);
    const auto actions = sheet->shareMenu()->actions();
    ASSERT_EQ(actions.size(), 2);
    actions[0]->trigger();
    actions[1]->trigger();
    const auto placed = folder / "shared" / "Stylora-diagnostics-2026-12-13-1318.json";
    EXPECT_EQ(sharing.openedFolders, std::vector{placed});
    EXPECT_EQ(sharing.copiedFiles, std::vector{placed});
    EXPECT_EQ(contents(placed), "[]");
    EXPECT_FALSE(sheet->saved());
}

// "Share…" pressed from the keyboard opens its menu dark, as the kit's menus are, with its first
// item highlighted for the arrows and Return to go on from.
TEST_F(DiagnosticsBlockTest, TheShareMenuOpensDarkWithItsFirstItemHighlightedByKeyboard) {
    source.exportFile = DiagnosticsFile{{'[', ']'}, "a.json"};
    auto page = makePage();
    page->show();
    page->shareDiagnostics();
    auto* sheet = page->shareSheet();
    ASSERT_NE(sheet, nullptr);
    QWidget* dialog = sheet->window();
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    ASSERT_EQ(QApplication::focusWidget(), sheet->shareButton());
    QTest::keyClick(sheet->shareButton(), Qt::Key_Space);
    QMenu* menu = sheet->shareMenu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 1000));
    EXPECT_EQ(menu->activeAction(), menu->actions().value(0));
    const QImage drawn = menu->grab().toImage();
    EXPECT_LT(qGray(drawn.pixel(drawn.width() / 2, 2)), 60) << "a light menu over the sheet";
    menu->close();
}

TEST_F(DiagnosticsBlockTest, EscapeClosesTheSheetAndTheNextPressStartsAfresh) {
    source.exportFile = DiagnosticsFile{{'{', '}'}, "a.json"};
    auto page = makePage();
    page->shareDiagnostics();
    const uint64_t first = page->share()->id;
    QTest::keyClick(page->shareSheet(), Qt::Key_Escape);
    EXPECT_FALSE(page->share());
    EXPECT_EQ(page->shareSheet(), nullptr);
    page->shareDiagnostics();
    ASSERT_TRUE(page->share());
    EXPECT_NE(page->share()->id, first);
    QTest::mouseClick(page->shareSheet()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(page->share());
    QApplication::processEvents();
    page->shareDiagnostics();
    page.reset();  // closing the window with the sheet up leaves nothing behind
    QApplication::processEvents();
    EXPECT_EQ(source.observerCount(), 0u);
}

// The sheet is no stop of its own: its first focus is what the user came for ("Share…", or
// "Cancel" when the export failed), Tab goes round its three buttons, in the order drawn (the
// lists, all in sight, are none), and nothing the keyboard reaches is nameless.
TEST_F(DiagnosticsBlockTest, TheSheetsFirstFocusAndEveryStopAreNamedButtons) {
    for (const bool made : {true, false}) {
        SCOPED_TRACE(made ? "an export" : "a failed export");
        source.exportFile =
            made ? std::optional(DiagnosticsFile{{'{', '}'}, "a.json"}) : std::nullopt;
        auto page = makePage();
        page->show();
        page->shareDiagnostics();
        auto* sheet = page->shareSheet();
        ASSERT_NE(sheet, nullptr);
        QWidget* dialog = sheet->window();
        QApplication::setActiveWindow(dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        QWidget* first = dialog->focusWidget();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first, made ? static_cast<QWidget*>(sheet->shareButton())
                              : static_cast<QWidget*>(sheet->cancelButton()));
        for (QWidget* stop : dialog->findChildren<QWidget*>()) {
            if ((stop->focusPolicy() & Qt::TabFocus) && stop->isVisible()) {
                EXPECT_FALSE(
                    QAccessible::queryAccessibleInterface(stop)->text(QAccessible::Name).isEmpty())
                    << stop->metaObject()->className();
            }
        }
        if (!made) continue;
        ASSERT_EQ(sheet->listArea()->verticalScrollBar()->maximum(), 0);
        std::vector<QWidget*> round;
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            round.push_back(QApplication::focusWidget());
        }
        EXPECT_EQ(round, (std::vector<QWidget*>{sheet->cancelButton(), sheet->saveButton(),
                                                sheet->shareButton()}));
    }
}

// Shown in a window of its own, not only as the Diagnostics page puts it up, the sheet starts on
// "Share…": Tab goes on from there, not from its first stop.
TEST_F(DiagnosticsBlockTest, TheSheetShownOnItsOwnStartsOnShare) {
    ExportedDiagnostics exported;
    exported.file = DiagnosticsFile{{'{', '}'}, "a.json"};
    DiagnosticsShareSheet sheet(exported, {}, services);
    sheet.show();
    QApplication::setActiveWindow(&sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    EXPECT_EQ(QApplication::focusWidget(), sheet.shareButton());
}

// The lists are a stop only while there is something to scroll, and a screen reader hears it as a
// list, named, of list items. Made short, Tab reaches them before the buttons; made tall enough
// again while they hold the focus, they keep it (it does not jump onto a button by itself) and are
// passed over once it leaves.
TEST_F(DiagnosticsBlockTest, TheListsAreANamedListStopOnlyWhileTheyScroll) {
    source.exportFile = DiagnosticsFile{{'{', '}'}, "a.json"};
    source.log.startSession();
    auto page = makePage();
    page->show();
    page->shareDiagnostics();
    auto* sheet = page->shareSheet();
    ASSERT_NE(sheet, nullptr);
    QWidget* dialog = sheet->window();
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QScrollArea* lists = sheet->listArea();
    const int full = dialog->sizeHint().height();
    auto heightTo = [&](int height) {
        dialog->resize(dialog->width(), height);
        for (int turn = 0; turn < 2; ++turn)
            QApplication::processEvents();
    };
    auto roundFromShare = [&] {
        giveFocus(sheet->shareButton(), true);
        std::vector<QWidget*> round;
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            round.push_back(QApplication::focusWidget());
        }
        return round;
    };
    const std::vector<QWidget*> buttonsOnly{sheet->cancelButton(), sheet->saveButton(),
                                            sheet->shareButton(), sheet->cancelButton()};

    heightTo(full);
    ASSERT_EQ(lists->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(roundFromShare(), buttonsOnly);

    heightTo(dialog->minimumSizeHint().height());
    ASSERT_GT(lists->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(roundFromShare(), (std::vector<QWidget*>{lists, sheet->cancelButton(),
                                                       sheet->saveButton(), sheet->shareButton()}));
    giveFocus(sheet->shareButton(), true);
    QTest::keyClick(sheet->shareButton(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), lists);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(lists);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Included and never included"));
    EXPECT_TRUE(list->state().focusable);
    EXPECT_TRUE(list->state().focused);
    for (auto* row : sheet->findChildren<QWidget*>())
        if (row->accessibleName().startsWith(QStringLiteral("Never included: ")))
            EXPECT_EQ(QAccessible::queryAccessibleInterface(row)->role(), QAccessible::ListItem);

    heightTo(full);
    ASSERT_EQ(lists->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(QApplication::focusWidget(), lists);
    EXPECT_TRUE(focusRingVisible(lists));
    QTest::keyClick(lists, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), sheet->cancelButton());
    EXPECT_EQ(roundFromShare(), buttonsOnly);
}

// On a screen too short for the lists, the keyboard brings "Never included" into sight before
// sharing: Tab reaches the lists, Page Down or the Down arrow scroll them row by row, End to
// their last row and Home back to their top.
TEST_F(DiagnosticsBlockTest, TheKeysScrollTheSheetsListsUntilNeverIncludedIsInSight) {
    source.exportFile = DiagnosticsFile{{'{', '}'}, "a.json"};
    source.log.startSession();  // six included rows: the tallest lists
    auto page = makePage();
    page->show();
    page->shareDiagnostics();
    auto* sheet = page->shareSheet();
    ASSERT_NE(sheet, nullptr);
    QWidget* dialog = sheet->window();
    dialog->resize(dialog->width(), dialog->minimumSizeHint().height());
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QScrollArea* lists = sheet->listArea();
    const auto inSight = [&](const QString& name) {
        for (auto* row : sheet->findChildren<QWidget*>())
            if (row->accessibleName() == name)
                return lists->viewport()->rect().contains(
                    QRect(row->mapTo(lists->viewport(), QPoint(0, 0)), row->size()));
        return false;
    };
    const QString drawn = "Never included: What you draw";
    const QString screen = "Never included: Your screen";
    for (const auto& [key, row] :
         {std::pair{Qt::Key_PageDown, drawn}, std::pair{Qt::Key_Down, drawn},
          std::pair{Qt::Key_End, screen}}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        giveFocus(sheet->shareButton(), true);
        lists->verticalScrollBar()->setValue(0);
        QApplication::processEvents();
        ASSERT_FALSE(inSight(row)) << "the sheet is tall enough to show every row";
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), lists);
        for (int press = 0; press < 40 && !inSight(row); ++press)
            QTest::keyClick(lists, key);
        EXPECT_TRUE(inSight(row));
    }
    QTest::keyClick(lists, Qt::Key_Home);
    EXPECT_EQ(lists->verticalScrollBar()->value(), 0);
}

// A lone second between two gaps is drawn as the same dot as one at the end of the line.
// A lone second between two gaps is a path of one point and leaves no mark; only the piece still
// open after the last second is drawn as a dot.
TEST(DelayGraphView, ALoneBucketBetweenGapsLeavesNoMarkAndOnlyTheLastOpenPieceIsADot) {
    diagnostics::DelayHistory history;
    for (uint32_t t = 0; t < 60; ++t)
        history.append(DelayPoint(t, DiagRoute::usb,
                                  t == 30 || t == 59 ? std::optional(25.0) : std::nullopt, {}, 0));
    DelayGraphView graph(history, HistoryRange::oneMinute);
    graph.resize(24 + 59 * 4, DelayGraphView::graphHeight);
    QImage image(graph.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    graph.render(&image, {}, {}, QWidget::DrawChildren);
    const DelayPlotGeometry g(graph.width(), graph.height(), HistoryRange::oneMinute, 59);
    const auto ink = [&](double x, double y) {
        return QColor(image.pixel(static_cast<int>(x), static_cast<int>(y))).lightness();
    };
    EXPECT_LT(ink(g.x(30), g.y(25)), 60);
    EXPECT_GT(ink(g.x(59) - 1, g.y(25)), 150);
    EXPECT_LT(ink(g.x(45), g.y(25)), 60);  // nothing drawn across the gap
}

}  // namespace
}  // namespace vellox::companion
