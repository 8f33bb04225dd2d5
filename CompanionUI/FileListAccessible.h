#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace vellox::companion {

// The list of files of Qt's own file dialog (the Save dialog where the desktop gives Qt no dialog
// of its own), as assistive technology reads it: the tree Qt presents, named as Qt names it
// ("Files"), a table of one header row and a row a file, numbered as the view numbers the
// focus and selection it reports. Qt's own interface for a tree view makes a new interface, with
// a persistent index into the model, for every cell each time one is asked for and never lets it
// go: a reader walking the list leaves thousands, the model loses track of some, and the program
// touches freed memory as it ends. This one makes one interface a cell and one a column header,
// each holding its place and no index, keeps them while the list keeps its shape (its model,
// folder, rows and columns) and lets them go when it changes or the list goes.
//
// The interface for `object` asked as `className` when it is that list, the tree view named
// "treeView" of a QFileDialog, asked as a QTreeView (Qt's dialog shows one folder at a time, its
// tree expands nothing, so its rows are the folder's); null for every other object. Main thread.
QAccessibleInterface* fileListAccessible(const QString& className, QObject* object);

}  // namespace vellox::companion
