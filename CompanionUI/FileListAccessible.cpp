#include "CompanionUI/FileListAccessible.h"

#include "CompanionUI/FileListCells.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QFileDialog>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vellox::companion {

namespace {

bool within(int value, int end) {
    return value >= 0 && value < end;
}

// Deletes interfaces let go of once the event loop has the program again: a cell may be let go
// of in the middle of a call into it (the view laying itself out as it is asked for a place), and
// whoever holds it then still reads it until the call ends.
void deleteWhenIdle(const QList<QAccessible::Id>& ids) {
    QCoreApplication* app = QCoreApplication::instance();
    const auto remove = [ids] {
        for (QAccessible::Id id : ids)
            QAccessible::deleteAccessibleInterface(id);
    };
    if (!app || QCoreApplication::closingDown())
        remove();
    else
        QMetaObject::invokeMethod(app, remove, Qt::QueuedConnection);
}

// The list's table. Its children are the column headers, then the rows' cells, row by row:
// child (row + 1) × columns + column, as the view numbers a cell in the focus and selection
// events it sends (its header row counted whether or not it shows).
class FileListAccessible final : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit FileListAccessible(QTreeView* list) : QAccessibleWidget(list, QAccessible::Tree) {}
    ~FileListAccessible() override {
        // The list goes: so do its cells, now (none is answering a call as a view goes).
        for (QAccessible::Id id : std::as_const(cells_))
            QAccessible::deleteAccessibleInterface(id);
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    bool isValid() const override { return QAccessibleWidget::isValid() && list(); }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (QTreeView* view = list()) {
            s.multiSelectable = view->selectionMode() == QAbstractItemView::MultiSelection;
            s.extSelectable = view->selectionMode() == QAbstractItemView::ExtendedSelection;
        }
        return s;
    }

    int childCount() const override {
        const int64_t count = (int64_t{rowCount()} + 1) * columnCount();
        return static_cast<int>(std::min<int64_t>(count, INT32_MAX));
    }
    QAccessibleInterface* child(int index) const override {
        const int columns = columnCount();
        if (index < 0 || columns <= 0) return nullptr;
        return part(index / columns - 1, index % columns);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* part = dynamic_cast<const FileListPart*>(child);
        if (!part || !part->isValid() || part->list() != list()) return -1;
        return (part->row() + 1) * columnCount() + part->column();
    }
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override {
        QTreeView* view = list();
        if (!view || !view->hasFocus()) return nullptr;
        const QModelIndex current = view->currentIndex();
        if (!current.isValid() || current.parent() != view->rootIndex()) return nullptr;
        return part(current.row(), current.column());
    }

    QAccessibleInterface* cellAt(int row, int column) const override {
        return row < 0 ? nullptr : part(row, column);
    }
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QString columnDescription(int column) const override {
        const QAbstractItemModel* model = list() ? list()->model() : nullptr;
        if (!model || !within(column, columnCount())) return {};
        return model->headerData(column, Qt::Horizontal).toString();
    }
    // A tree's rows have no headers.
    QString rowDescription(int) const override { return {}; }
    int columnCount() const override {
        const QAbstractItemModel* model = list() ? list()->model() : nullptr;
        return model ? model->columnCount(list()->rootIndex()) : 0;
    }
    int rowCount() const override {
        const QAbstractItemModel* model = list() ? list()->model() : nullptr;
        return model ? model->rowCount(list()->rootIndex()) : 0;
    }

    int selectedCellCount() const override { return static_cast<int>(selectedHere().size()); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (const QModelIndex& index : selectedHere())
            if (QAccessibleInterface* cell = part(index.row(), index.column())) cells.append(cell);
        return cells;
    }
    int selectedColumnCount() const override { return static_cast<int>(selectedColumns().size()); }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    QList<int> selectedColumns() const override {
        QList<int> columns;
        for (int column = 0; column < columnCount(); ++column)
            if (isColumnSelected(column)) columns.append(column);
        return columns;
    }
    QList<int> selectedRows() const override {
        QList<int> rows;
        for (const QModelIndex& index : selectedHere())
            if (!rows.contains(index.row()) && isRowSelected(index.row())) rows.append(index.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    bool isColumnSelected(int column) const override {
        const QItemSelectionModel* selection = list() ? list()->selectionModel() : nullptr;
        return selection && within(column, columnCount()) && rowCount() > 0 &&
               selection->isColumnSelected(column, list()->rootIndex());
    }
    bool isRowSelected(int row) const override {
        const QItemSelectionModel* selection = list() ? list()->selectionModel() : nullptr;
        return selection && within(row, rowCount()) && columnCount() > 0 &&
               selection->isRowSelected(row, list()->rootIndex());
    }
    bool selectRow(int row) override { return changeLine(Qt::Horizontal, row, true); }
    bool selectColumn(int column) override { return changeLine(Qt::Vertical, column, true); }
    bool unselectRow(int row) override { return changeLine(Qt::Horizontal, row, false); }
    bool unselectColumn(int column) override { return changeLine(Qt::Vertical, column, false); }

    // A new order (a reset, a sort, another folder) lets every cell go; rows or columns that come
    // or go let them go when the list's shape is no longer theirs (rows coming in another folder
    // of the model leave this one's cells as they are); a change of what a cell shows keeps it.
    void modelChange(QAccessibleTableModelChangeEvent* event) override {
        if (event->modelChangeType() == QAccessibleTableModelChangeEvent::ModelReset)
            retireCells();
        else if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged &&
                 shapeNow() != shape_)
            retireCells();
    }

private:
    // What the cells kept are made for: the model, the folder shown, its rows and columns. The
    // folder is kept as the plain index it was, only ever compared.
    struct Shape {
        const QAbstractItemModel* model = nullptr;
        QModelIndex root;
        int rows = 0;
        int columns = 0;
        bool operator==(const Shape&) const = default;
    };

    QTreeView* list() const { return qobject_cast<QTreeView*>(object()); }
    Shape shapeNow() const {
        QTreeView* view = list();
        if (!view || !view->model()) return {};
        return {view->model(), view->rootIndex(), rowCount(), columnCount()};
    }

    // The selected cells of the folder shown.
    QModelIndexList selectedHere() const {
        const QItemSelectionModel* selection = list() ? list()->selectionModel() : nullptr;
        if (!selection) return {};
        QModelIndexList here = selection->selectedIndexes();
        const QModelIndex root = list()->rootIndex();
        here.removeIf([root](const QModelIndex& index) { return index.parent() != root; });
        return here;
    }

    // The part at (row, column), row -1 being the headers: made the first time it is asked for
    // while the list has this shape, and the same one after.
    QAccessibleInterface* part(int row, int column) const {
        const Shape now = shapeNow();
        if (row < -1 || row >= now.rows || !within(column, now.columns)) return nullptr;
        if (now != shape_) {
            retireCells();
            shape_ = now;
        }
        const std::pair<int, int> place{row, column};
        if (const auto kept = cells_.constFind(place); kept != cells_.cend())
            if (QAccessibleInterface* cell = QAccessible::accessibleInterface(*kept)) return cell;
        QTreeView* view = list();
        QAccessibleInterface* made =
            row < 0 ? static_cast<QAccessibleInterface*>(new FileListHeader(view, column))
                    : new FileListCell(view, row, column);
        cells_.insert(place, QAccessible::registerAccessibleInterface(made));
        return made;
    }

    // Lets every cell go: each answers as invalid at once and is deleted when the program is idle
    // again; the next asked for is made anew.
    void retireCells() const {
        if (cells_.isEmpty()) return;
        const QList<QAccessible::Id> ids = cells_.values();
        cells_.clear();
        for (QAccessible::Id id : ids)
            if (auto* part = dynamic_cast<FileListPart*>(QAccessible::accessibleInterface(id)))
                part->retire();
        deleteWhenIdle(ids);
    }

    // Selects or unselects one row (along Qt::Horizontal) or column, as the keyboard and the
    // pointer could in the view's selection mode: never in a view that selects nothing or the
    // other way, never a line that is not there, never emptying a selection the user could not
    // empty, and keeping a contiguous selection in one piece.
    bool changeLine(Qt::Orientation along, int line, bool select);

    mutable QHash<std::pair<int, int>, QAccessible::Id> cells_;
    mutable Shape shape_;
};

QAccessibleInterface* FileListAccessible::childAt(int x, int y) const {
    QTreeView* view = list();
    if (!view || !view->isVisible()) return nullptr;
    const QPoint point(x, y);
    QHeaderView* header = view->header();
    if (header && header->isVisible()) {
        const QPoint there = header->mapFromGlobal(point);
        if (header->rect().contains(there)) return part(-1, header->logicalIndexAt(there.x()));
    }
    const QPoint inside = view->viewport()->mapFromGlobal(point);
    if (!view->viewport()->rect().contains(inside)) return nullptr;
    const QModelIndex index = view->indexAt(inside);
    if (!index.isValid() || index.parent() != view->rootIndex()) return nullptr;
    return part(index.row(), index.column());
}

bool FileListAccessible::changeLine(Qt::Orientation along, int line, bool select) {
    QTreeView* view = list();
    QItemSelectionModel* selection = view ? view->selectionModel() : nullptr;
    const bool rows = along == Qt::Horizontal;
    const int count = rows ? rowCount() : columnCount();
    if (!selection || !within(line, count) || (rows ? columnCount() : rowCount()) <= 0)
        return false;
    const QAbstractItemView::SelectionMode mode = view->selectionMode();
    const QAbstractItemView::SelectionBehavior across =
        rows ? QAbstractItemView::SelectColumns : QAbstractItemView::SelectRows;
    if (mode == QAbstractItemView::NoSelection || view->selectionBehavior() == across) return false;
    const QModelIndex root = view->rootIndex();
    const auto selected = [&](int at) {
        return within(at, count) &&
               (rows ? selection->isRowSelected(at, root) : selection->isColumnSelected(at, root));
    };
    const auto at = [&](int place) {
        return rows ? view->model()->index(place, 0, root) : view->model()->index(0, place, root);
    };
    const QItemSelectionModel::SelectionFlags whole =
        rows ? QItemSelectionModel::Rows : QItemSelectionModel::Columns;
    const int selectedLines =
        static_cast<int>(rows ? selectedRows().size() : selectedColumns().size());

    if (select) {
        bool fresh = false;
        if (mode == QAbstractItemView::SingleSelection) {
            // One item at a time: a whole line only where a line is what the view selects.
            if (view->selectionBehavior() == QAbstractItemView::SelectItems &&
                (rows ? columnCount() : rowCount()) > 1)
                return false;
            fresh = true;
        } else if (mode == QAbstractItemView::ContiguousSelection) {
            fresh = !selected(line - 1) && !selected(line + 1);
        }
        selection->select(
            at(line),
            (fresh ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select) | whole);
        return true;
    }
    if (!selected(line)) return false;
    QItemSelection gone(at(line), at(line));
    if (mode == QAbstractItemView::SingleSelection ||
        mode == QAbstractItemView::ContiguousSelection) {
        if (selectedLines <= 1) return false;
        // Out of the middle of a contiguous selection: the part past it goes with it.
        if (mode == QAbstractItemView::ContiguousSelection && selected(line - 1) &&
            selected(line + 1))
            gone = QItemSelection(at(line), at(count - 1));
    }
    selection->select(gone, QItemSelectionModel::Deselect | whole);
    return true;
}

// Whether `object` is the list of files of Qt's own file dialog. Asked as the dialog builds it:
// named already, and inside the dialog, but with none of the settings the dialog gives it next.
bool fileList(QObject* object) {
    if (!qobject_cast<QTreeView*>(object) || object->objectName() != QLatin1String("treeView"))
        return false;
    for (QObject* above = object->parent(); above; above = above->parent())
        if (qobject_cast<QFileDialog*>(above)) return true;
    return false;
}

}  // namespace

QAccessibleInterface* fileListAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("QTreeView") || !fileList(object)) return nullptr;
    return new FileListAccessible(static_cast<QTreeView*>(object));
}

}  // namespace vellox::companion
