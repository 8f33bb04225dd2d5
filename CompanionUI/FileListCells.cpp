/*
 * Answers what assistive technology asks about one cell or one column header of the file list: its
 * name, place, state and selection. Each object keeps the list with a row and a column, and no
 * model index; the index is looked up afresh in each call that needs one. Calls about content or
 * selection first pass through isValid() or index(), so a part whose place is gone gives an empty
 * or invalid answer. A cell reaches its headers, and changes whole rows or columns, through the
 * list's own interface, and sets a single cell directly in the selection model.
 */
#include "CompanionUI/FileListCells.h"

#include <QHeaderView>
#include <QItemSelectionModel>

namespace vellox::companion {

FileListPart::FileListPart(QTreeView* list, int row, int column)
    : list_(list), row_(row), column_(column) {}

QTreeView* FileListPart::list() const {
    // Once the tree view's own destructor has run, what is left of it is no tree view.
    return qobject_cast<QTreeView*>(list_.data());
}

// Worked out again on every call, since the folder may change under a part that is still held. Row
// -1 is the header row and passes even in an empty folder (-1 < 0), while a cell at row 5 stops
// being valid once the folder is down to 5 rows.
bool FileListPart::isValid() const {
    QTreeView* view = list();
    const QAbstractItemModel* model = view ? view->model() : nullptr;
    if (retired_ || !model || column_ < 0 || row_ < -1) return false;
    const QModelIndex root = view->rootIndex();
    return column_ < model->columnCount(root) && row_ < model->rowCount(root);
}

// A valid result also proves that the list and its model are there, which callers rely on to use
// list() without a further check. A header has no index, so row -1 gives an invalid one.
QModelIndex FileListPart::index() const {
    if (row_ < 0 || !isValid()) return {};
    QTreeView* view = list();
    return view->model()->index(row_, column_, view->rootIndex());
}

QWindow* FileListPart::window() const {
    QTreeView* view = list();
    if (!view) return nullptr;
    // A child widget often has no native window of its own; the nearest native ancestor's then
    // stands for it.
    if (QWindow* own = view->windowHandle()) return own;
    const QWidget* native = view->nativeParentWidget();
    return native ? native->windowHandle() : nullptr;
}

QAccessibleInterface* FileListPart::parent() const {
    QTreeView* view = list();
    return view ? QAccessible::queryAccessibleInterface(view) : nullptr;
}

// The casts matter: each base sits at its own address within the object, and a void pointer taken
// from `this` unadjusted would be read as the wrong type.
void* FileListCell::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableCellInterface)
        return static_cast<QAccessibleTableCellInterface*>(this);
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

QString FileListCell::text(QAccessible::Text t) const {
    const QModelIndex at = index();
    if (!at.isValid()) return {};
    switch (t) {
    case QAccessible::Name: {
        const QString spoken = at.data(Qt::AccessibleTextRole).toString();
        return spoken.isEmpty() ? at.data(Qt::DisplayRole).toString() : spoken;
    }
    case QAccessible::Description: return at.data(Qt::AccessibleDescriptionRole).toString();
    default: return {};
    }
}

QRect FileListCell::rect() const {
    const QModelIndex at = index();
    if (!at.isValid()) return {};
    QTreeView* view = list();
    // The view may lay itself out here, and a change that follows may retire this cell: it stays
    // until the event loop runs, and what follows reads the view alone.
    const QRect shown = view->visualRect(at);
    // A null rectangle means the view gives the item no place; mapping it would report the
    // viewport's corner instead.
    if (shown.isNull()) return {};
    return QRect(view->viewport()->mapToGlobal(shown.topLeft()), shown.size());
}

QAccessible::State FileListCell::state() const {
    QAccessible::State s;
    const QModelIndex at = index();
    if (!at.isValid()) {
        s.invalid = true;
        return s;
    }
    QTreeView* view = list();
    const QItemSelectionModel* selection = view->selectionModel();
    const Qt::ItemFlags flags = at.flags();
    if (flags & Qt::ItemIsSelectable) {
        s.selectable = true;
        s.focusable = true;
        s.multiSelectable = view->selectionMode() == QAbstractItemView::MultiSelection;
        s.extSelectable = view->selectionMode() == QAbstractItemView::ExtendedSelection;
    }
    s.disabled = !(flags & Qt::ItemIsEnabled);
    s.selected = selection && selection->isSelected(at);
    // Focused while it is the current cell of a list that has the keyboard.
    s.focused = selection && selection->currentIndex() == at && view->hasFocus();
    const QVariant check = at.data(Qt::CheckStateRole);
    s.checkable = (flags & Qt::ItemIsUserCheckable) && check.isValid();
    // A partly checked item is checkable but does not count as checked.
    s.checked = check.isValid() && check.toInt() == Qt::Checked;
    const QRect shown = view->visualRect(at);
    // One overlapping pixel is enough to be visible: in a viewport 200 high, a cell from 190 to
    // 210 still counts. A null rectangle overlaps nothing, so an item without a place is
    // invisible.
    s.invisible = !view->isVisible() || !view->viewport()->rect().intersects(shown);
    s.offscreen = s.invisible;
    return s;
}

bool FileListCell::isSelected() const {
    const QModelIndex at = index();
    const QItemSelectionModel* selection = at.isValid() ? list()->selectionModel() : nullptr;
    return selection && selection->isSelected(at);
}

QList<QAccessibleInterface*> FileListCell::columnHeaderCells() const {
    // The headers are the list's first children, one a column.
    QAccessibleInterface* table = isValid() ? parent() : nullptr;
    // With 4 columns, child 2 is at row 2 / 4 - 1 = -1, column 2: the header above this cell.
    QAccessibleInterface* header = table ? table->child(column()) : nullptr;
    if (!header || header->role() != QAccessible::ColumnHeader) return {};
    return {header};
}

int FileListCell::columnIndex() const {
    return isValid() ? column() : -1;
}

int FileListCell::rowIndex() const {
    return isValid() ? row() : -1;
}

QStringList FileListCell::actionNames() const {
    if (!isValid() || list()->selectionMode() == QAbstractItemView::NoSelection) return {};
    return {toggleAction()};
}

void FileListCell::doAction(const QString& name) {
    if (name != toggleAction() || !isValid()) return;
    QTreeView* view = list();
    QItemSelectionModel* selection = view->selectionModel();
    QAccessibleInterface* table = parent();
    QAccessibleTableInterface* rows = table ? table->tableInterface() : nullptr;
    if (!selection || !rows || view->selectionMode() == QAbstractItemView::NoSelection) return;
    // What a selection holds in this view: a whole row, a whole column, or the cell. Each change
    // is the last thing done here: it may change what the list shows.
    const bool on = isSelected();
    switch (view->selectionBehavior()) {
    case QAbstractItemView::SelectRows:
        // The table applies the rules of the selection mode and may refuse, as when the only row
        // selected in single selection would be unselected; the cell then stays as it was.
        on ? rows->unselectRow(row()) : rows->selectRow(row());
        return;
    case QAbstractItemView::SelectColumns:
        on ? rows->unselectColumn(column()) : rows->selectColumn(column());
        return;
    case QAbstractItemView::SelectItems: break;
    }
    const QModelIndex at = index();
    const bool many = view->selectionMode() == QAbstractItemView::MultiSelection ||
                      view->selectionMode() == QAbstractItemView::ExtendedSelection;
    if (on) {
        // A lone selection cannot be emptied by a click where one item is always chosen.
        if (many || selection->selectedIndexes().size() > 1)
            selection->select(at, QItemSelectionModel::Deselect);
    } else {
        // Outside the modes that allow many separate items, the cell replaces whatever was
        // selected.
        selection->select(at,
                          many ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
    }
}

QString FileListHeader::text(QAccessible::Text t) const {
    if (!isValid()) return {};
    const QAbstractItemModel* model = list()->model();
    switch (t) {
    case QAccessible::Name: {
        const QString spoken =
            model->headerData(column(), Qt::Horizontal, Qt::AccessibleTextRole).toString();
        return spoken.isEmpty() ? model->headerData(column(), Qt::Horizontal).toString() : spoken;
    }
    case QAccessible::Description:
        return model->headerData(column(), Qt::Horizontal, Qt::AccessibleDescriptionRole)
            .toString();
    default: return {};
    }
}

QRect FileListHeader::rect() const {
    QHeaderView* header = isValid() ? list()->header() : nullptr;
    if (!header || !header->isVisible() || header->isSectionHidden(column())) return {};
    // The position already allows for horizontal scrolling: a section starting at 300 in a header
    // scrolled by 120 is at 180. The column is the logical one, so the place stays right if the
    // user reorders columns.
    const QPoint start(header->sectionViewportPosition(column()), 0);
    return QRect(header->mapToGlobal(start),
                 QSize(header->sectionSize(column()), header->height()));
}

QAccessible::State FileListHeader::state() const {
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    QHeaderView* header = list()->header();
    // The null check comes first, so the later calls are made only on a header that exists.
    s.invisible = !header || !header->isVisible() || header->isSectionHidden(column());
    s.offscreen = s.invisible;
    s.disabled = header && !header->isEnabled();
    return s;
}

}  // namespace vellox::companion
