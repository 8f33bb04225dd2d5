#pragma once

#include <QAccessible>
#include <QModelIndex>
#include <QPointer>
#include <QTreeView>

namespace vellox::companion {

// A place in the list of files of Qt's own file dialog (FileListAccessible.h): a cell of a row, or
// the header of a column. A part keeps its row and column and the list, never an index into the
// list's model: it finds what it shows in the model as it is asked, so it holds nothing the model
// has to keep track of, and answers as invalid (no text, no place) once that row or column is
// gone, or once the list has let it go. Lives on the main thread, as the list does.
class FileListPart : public QAccessibleInterface {
public:
    FileListPart(QTreeView* list, int row, int column);

    int row() const { return row_; }  // -1 for a header
    int column() const { return column_; }
    // The list, while it is one; null once it is being destroyed.
    QTreeView* list() const;
    // The list let it go: it answers as invalid from now on.
    void retire() { retired_ = true; }

    // Whether the row and the column are in the list as it is now (a header in the header row).
    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    // The window the list is drawn in, as a widget's interface gives it: what the bridge measures
    // window coordinates from.
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // The names come from the file system; no reader renames a file through them.
    void setText(QAccessible::Text, const QString&) override {}

protected:
    // The model's index of this cell; invalid for a header, and when the part is invalid.
    QModelIndex index() const;

private:
    QPointer<QTreeView> list_;
    int row_;
    int column_;
    bool retired_ = false;
};

// A file's cell: one column (name, size, kind, date) of its row. It reads as Qt reads the cells of
// a tree view, a tree item named by what the cell shows, selectable, and selected and focused as
// its row is; its one action toggles the selection as a click with Ctrl does.
class FileListCell final : public FileListPart,
                           public QAccessibleTableCellInterface,
                           public QAccessibleActionInterface {
public:
    FileListCell(QTreeView* list, int row, int column) : FileListPart(list, row, column) {}

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override;

    bool isSelected() const override;
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override;
    int rowIndex() const override;
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    QStringList actionNames() const override;
    void doAction(const QString& name) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// The header of a column, named by the model's header ("Name", "Size", …); invisible while the
// list shows no header.
class FileListHeader final : public FileListPart {
public:
    FileListHeader(QTreeView* list, int column) : FileListPart(list, -1, column) {}

    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override;
};

}  // namespace vellox::companion
