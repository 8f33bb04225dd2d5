#include "CompanionUI/FileListAccessible.h"
#include "CompanionUI/KitAccessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace vellox::companion {
namespace {

// Runs the event loop until `done` or 10 s.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10'000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

QAccessibleTableInterface* tableOf(QAccessibleInterface* iface) {
    return iface ? iface->tableInterface() : nullptr;
}

QString nameOf(QAccessibleInterface* iface) {
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("(none)");
}

// Qt's own save dialog on a folder of three files: its list reads as a table of the folder, one
// interface a cell and a header, the same one each time, numbered as the view numbers its cells,
// placed where the view draws them; a place outside the table is nothing.
TEST(FileListAccessible, QtsSaveDialogListsItsFolderAsATable) {
    installKitAccessibility();
    QTemporaryDir folder;
    for (const char* file : {"one.json", "two.json", "three.json"}) {
        QFile made(folder.filePath(QString::fromLatin1(file)));
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    QFileDialog dialog(nullptr, QStringLiteral("Save diagnostics"),
                       folder.filePath(QStringLiteral("Stylora.json")),
                       QStringLiteral("JSON (*.json)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.resize(700, 500);
    dialog.show();
    auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(list, nullptr);
    QAccessibleInterface* files = QAccessible::queryAccessibleInterface(list);
    QAccessibleTableInterface* table = tableOf(files);
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(waitFor([&] { return table->rowCount() == 3; })) << table->rowCount();
    EXPECT_EQ(files->role(), QAccessible::Tree);
    EXPECT_EQ(nameOf(files), QStringLiteral("Files"));
    const int columns = table->columnCount();
    ASSERT_EQ(columns, 4);
    EXPECT_EQ(files->childCount(), 4 * columns);

    QStringList headers, names;
    for (int column = 0; column < columns; ++column) {
        QAccessibleInterface* header = files->child(column);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->role(), QAccessible::ColumnHeader);
        EXPECT_EQ(nameOf(header), table->columnDescription(column));
        headers << nameOf(header);
    }
    EXPECT_EQ(headers.join(u',').toStdString(), "Name,Size,Type,Date Modified");
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < columns; ++column) {
            SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
            QAccessibleInterface* cell = table->cellAt(row, column);
            ASSERT_NE(cell, nullptr);
            const int index = (row + 1) * columns + column;
            EXPECT_EQ(files->child(index), cell);
            EXPECT_EQ(table->cellAt(row, column), cell) << "made anew";
            EXPECT_EQ(files->indexOfChild(cell), index);
            EXPECT_EQ(cell->parent(), files);
            EXPECT_EQ(cell->role(), QAccessible::TreeItem);
            QAccessibleTableCellInterface* place = cell->tableCellInterface();
            ASSERT_NE(place, nullptr);
            EXPECT_EQ(place->rowIndex(), row);
            EXPECT_EQ(place->columnIndex(), column);
            EXPECT_EQ(place->columnHeaderCells(),
                      QList<QAccessibleInterface*>{files->child(column)});
            EXPECT_EQ(place->table(), files);
            EXPECT_EQ(nameOf(cell), list->model()
                                        ->index(row, column, list->rootIndex())
                                        .data(Qt::DisplayRole)
                                        .toString());
        }
        names << nameOf(table->cellAt(row, 0));
    }
    // In the model's order, which its sort reaches a moment after the files.
    names.sort();
    EXPECT_EQ(names.join(u' ').toStdString(), "one.json three.json two.json");

    // Where the view draws a cell and a header, and what a point there finds.
    QAccessibleInterface* second = table->cellAt(1, 0);
    const QRect drawn = list->visualRect(list->model()->index(1, 0, list->rootIndex()));
    EXPECT_EQ(second->rect(), QRect(list->viewport()->mapToGlobal(drawn.topLeft()), drawn.size()));
    EXPECT_EQ(files->childAt(second->rect().center().x(), second->rect().center().y()), second);
    QAccessibleInterface* size = files->child(1);
    ASSERT_TRUE(list->header()->isVisible());
    EXPECT_EQ(files->childAt(size->rect().center().x(), size->rect().center().y()), size);
    // Window coordinates are measured from the dialog's window.
    EXPECT_EQ(second->window(), dialog.windowHandle());
    EXPECT_EQ(size->window(), dialog.windowHandle());

    // Outside the table.
    const std::pair<int, int> outside[] = {{3, 0}, {-1, 0}, {0, columns}, {0, -1}, {INT_MAX, 0}};
    for (auto [row, column] : outside)
        EXPECT_EQ(table->cellAt(row, column), nullptr) << row << " " << column;
    EXPECT_EQ(files->child(-1), nullptr);
    EXPECT_EQ(files->child(files->childCount()), nullptr);
    EXPECT_EQ(table->columnDescription(columns), QString());
    EXPECT_FALSE(table->isRowSelected(3));
    EXPECT_FALSE(table->selectRow(-1));
    EXPECT_EQ(table->caption(), nullptr);
    EXPECT_EQ(table->summary(), nullptr);
}

// A list named as the dialog's list of files, in a file dialog, over a model the test changes:
// rows "a", "b", "c" of two columns. The model is made first, as the dialog makes its own, so it
// goes before the list.
struct ListInDialog {
    std::unique_ptr<QFileDialog> dialog = std::make_unique<QFileDialog>();
    QStandardItemModel* model = new QStandardItemModel(0, 2, dialog.get());
    QTreeView* list = new QTreeView(dialog.get());

    ListInDialog() {
        installKitAccessibility();
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        for (const char* name : {"a", "b", "c"})
            model->appendRow({new QStandardItem(QString::fromLatin1(name)),
                              new QStandardItem(QStringLiteral("1 KiB"))});
        model->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
        list->setObjectName(QStringLiteral("treeView"));
        list->setModel(model);
    }
    QAccessibleInterface* files() const { return QAccessible::queryAccessibleInterface(list); }
    QAccessibleTableInterface* table() const { return tableOf(files()); }
};

// What the view reports of a change as QAccessible passes it on to the list's interface while a
// reader listens.
void report(ListInDialog& list, QAccessibleTableModelChangeEvent::ModelChangeType type) {
    QAccessibleTableModelChangeEvent event(list.list, type);
    list.table()->modelChange(&event);
}

// A cell is kept while the list keeps its shape and reads what its place shows; a change of the
// rows, the columns, the folder or the order lets every cell go: each held one answers as invalid
// and is deleted once the event loop runs, and the place has a new cell.
TEST(FileListAccessible, CellsAreKeptWhileTheListKeepsItsShape) {
    using Change = QAccessibleTableModelChangeEvent;
    struct Case {
        const char* what;
        std::function<void(ListInDialog&)> change;
        Change::ModelChangeType reported;
        bool keeps;
        QString first;  // what the first cell reads after
    };
    const Case cases[] = {
        {"a cell's text changes", [](ListInDialog& l) { l.model->item(0)->setText("z"); },
         Change::DataChanged, true, "z"},
        {"rows come under another row",
         [](ListInDialog& l) { l.model->item(1)->appendRow(new QStandardItem("b1")); },
         Change::RowsInserted, true, "a"},
        {"a row comes first",
         [](ListInDialog& l) { l.model->insertRow(0, new QStandardItem("0")); },
         Change::RowsInserted, false, "0"},
        {"the last row goes", [](ListInDialog& l) { l.model->removeRow(2); }, Change::RowsRemoved,
         false, "a"},
        {"a column comes", [](ListInDialog& l) { l.model->insertColumn(1); },
         Change::ColumnsInserted, false, "a"},
        {"the rows are sorted", [](ListInDialog& l) { l.model->sort(0, Qt::DescendingOrder); },
         Change::ModelReset, false, "c"},
        {"another folder is shown",
         [](ListInDialog& l) {
             l.model->item(2)->appendRow(new QStandardItem("c1"));
             l.list->setRootIndex(l.model->index(2, 0));
         },
         Change::ModelReset, false, "c1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListInDialog list;
        QAccessibleInterface* first = list.table()->cellAt(0, 0);
        ASSERT_NE(first, nullptr);
        const QAccessible::Id id = QAccessible::uniqueId(first);
        c.change(list);
        report(list, c.reported);
        QAccessibleInterface* now = list.table()->cellAt(0, 0);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(nameOf(now), c.first);
        EXPECT_EQ(now == first, c.keeps);
        if (c.keeps) continue;
        EXPECT_FALSE(first->isValid());
        EXPECT_EQ(first->text(QAccessible::Name), QString());
        EXPECT_TRUE(first->state().invalid);
        EXPECT_EQ(list.files()->indexOfChild(first), -1);
        QApplication::processEvents();
        EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr) << "not deleted";
    }
}

// A cell held by a reader after its row or column went, or after the model went, with no word
// from the view: it answers as invalid, nothing and nowhere, and its action does nothing.
TEST(FileListAccessible, ACellWhosePlaceIsGoneAnswersAsInvalid) {
    for (bool modelGoes : {false, true}) {
        SCOPED_TRACE(modelGoes ? "the model goes" : "the last row and column go");
        ListInDialog list;
        QAccessibleInterface* files = list.files();
        QAccessibleInterface* cell = list.table()->cellAt(2, 1);
        QAccessibleInterface* header = files->child(1);
        ASSERT_TRUE(cell && header && cell->isValid() && header->isValid());
        if (modelGoes) {
            delete list.model;
        } else {
            list.model->removeRow(2);
            list.model->removeColumn(1);
        }
        for (QAccessibleInterface* gone : {cell, header}) {
            EXPECT_FALSE(gone->isValid());
            EXPECT_EQ(gone->text(QAccessible::Name), QString());
            EXPECT_EQ(gone->rect(), QRect());
            EXPECT_TRUE(gone->state().invalid);
        }
        QAccessibleTableCellInterface* place = cell->tableCellInterface();
        EXPECT_EQ(place->rowIndex(), -1);
        EXPECT_EQ(place->columnIndex(), -1);
        EXPECT_FALSE(place->isSelected());
        EXPECT_TRUE(place->columnHeaderCells().isEmpty());
        EXPECT_TRUE(cell->actionInterface()->actionNames().isEmpty());
        cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(list.table()->rowCount(), modelGoes ? 0 : 2);
        EXPECT_EQ(files->childCount(), modelGoes ? 0 : 3);
    }
}

// A reader walks the list again and again: one interface a place, whatever the count of walks;
// once the dialog goes (its model first, then the list, as Qt's dialog goes), none of them is left.
TEST(FileListAccessible, NothingTheListMadeOutlivesIt) {
    ListInDialog list;
    std::set<QAccessible::Id> made;
    for (int walk = 0; walk < 50; ++walk) {
        QAccessibleInterface* files = list.files();
        for (int index = 0; index < files->childCount(); ++index)
            made.insert(QAccessible::uniqueId(files->child(index)));
        for (QAccessibleInterface* cell : list.table()->selectedCells())
            made.insert(QAccessible::uniqueId(cell));
    }
    EXPECT_EQ(made.size(), 8u) << "a header and three cells a column";
    list.model->insertRow(0, new QStandardItem("0"));  // a change: the cells it lets go too
    made.insert(QAccessible::uniqueId(list.table()->cellAt(0, 0)));
    list.dialog.reset();
    QApplication::processEvents();
    for (QAccessible::Id id : made)
        EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr) << id;
}

// Rows are selected and unselected as the view's selection mode lets a user: one at a time, any
// number, or in one piece; none where nothing or only columns are selected. A cell's action
// toggles its row.
TEST(FileListAccessible, RowsAreSelectedAsTheViewsModeAllows) {
    using View = QAbstractItemView;
    enum Step { select, unselect, toggle, selectColumn };
    struct Act {
        Step step;
        int place;
        bool done;
        std::vector<int> after;  // the rows selected after
    };
    struct Case {
        const char* what;
        View::SelectionMode mode;
        View::SelectionBehavior behavior;
        std::vector<Act> acts;
    };
    const Case cases[] = {
        {"one at a time",
         View::SingleSelection,
         View::SelectRows,
         {{select, 1, true, {1}},
          {select, 2, true, {2}},
          {unselect, 2, false, {2}},
          {select, 3, false, {2}},
          {selectColumn, 0, false, {2}}}},
        {"any number",
         View::ExtendedSelection,
         View::SelectRows,
         {{select, 0, true, {0}},
          {select, 2, true, {0, 2}},
          {unselect, 0, true, {2}},
          {unselect, 1, false, {2}},
          {toggle, 1, true, {1, 2}},
          {toggle, 2, true, {1}}}},
        {"in one piece",
         View::ContiguousSelection,
         View::SelectRows,
         {{select, 0, true, {0}},
          {select, 2, true, {2}},
          {select, 1, true, {1, 2}},
          {select, 0, true, {0, 1, 2}},
          {unselect, 1, true, {0}},
          {unselect, 0, false, {0}}}},
        {"nothing", View::NoSelection, View::SelectRows, {{select, 0, false, {}}}},
        {"a cell at a time", View::SingleSelection, View::SelectItems, {{select, 0, false, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListInDialog list;
        list.list->setSelectionMode(c.mode);
        list.list->setSelectionBehavior(c.behavior);
        QAccessibleTableInterface* table = list.table();
        for (const Act& act : c.acts) {
            SCOPED_TRACE(testing::Message() << "step " << act.step << " at " << act.place);
            bool done = false;
            switch (act.step) {
            case select: done = table->selectRow(act.place); break;
            case unselect: done = table->unselectRow(act.place); break;
            case selectColumn: done = table->selectColumn(act.place); break;
            case toggle: {
                QAccessibleActionInterface* action = table->cellAt(act.place, 0)->actionInterface();
                const bool was = table->isRowSelected(act.place);
                action->doAction(QAccessibleActionInterface::toggleAction());
                done = table->isRowSelected(act.place) != was;
                break;
            }
            }
            EXPECT_EQ(done, act.done);
            EXPECT_EQ(table->selectedRows(), QList<int>(act.after.begin(), act.after.end()));
            EXPECT_EQ(table->selectedCellCount(), 2 * static_cast<int>(act.after.size()));
            for (int row = 0; row < 3; ++row) {
                const bool selected = std::count(act.after.begin(), act.after.end(), row) > 0;
                EXPECT_EQ(table->cellAt(row, 1)->state().selected, selected) << row;
            }
        }
        for (QAccessibleInterface* cell : table->selectedCells())
            EXPECT_EQ(cell, table->cellAt(cell->tableCellInterface()->rowIndex(),
                                          cell->tableCellInterface()->columnIndex()));
        EXPECT_TRUE(table->selectedColumns().isEmpty());
    }
}

}  // namespace
}  // namespace vellox::companion
