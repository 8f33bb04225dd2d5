#pragma once

#include <vector>

class QAbstractButton;
class QScrollArea;
class QWidget;

namespace vellox::companion {

// Where the keyboard goes in the kit's windows. Qt reads a window to assistive technology and
// tabs through it in the order its widgets were made, so a row made when the state changed is
// read and reached last, wherever it is drawn. These put both orders back in the order the
// layouts draw, and move the focus where the user acts: into a question as it opens, onto the
// next row when the one holding the focus goes. Main thread only.

// The widgets under `root` (itself first) in the order its layouts place them: each widget's
// layout items, depth first, then its children outside any layout. Windows inside (menus,
// dialogs) are left out.
std::vector<QWidget*> widgetsInLayoutOrder(QWidget* root);
// Of those, the keyboard's stops: the widgets Tab reaches.
std::vector<QWidget*> stopsInLayoutOrder(QWidget* root);

// Makes the Tab order and the reading order under `root` follow what its layouts draw, top to
// bottom and left to right. The children of a box are stacked again in the box's order, which
// draws nothing differently, as the items of a box never overlap.
void followLayoutOrder(QWidget* root);

// The first stop under `root` that can take the focus now (shown and enabled); null when none.
QWidget* firstStop(QWidget* root);
// The focus lands by itself (its row gone, a window opening) only on a stop that changes nothing
// when pressed: a Space meant for the control that went must not forget, remove or allow
// anything. Texts to read or copy are such stops; a control that only opens or shows something
// (a page, a window, a how-to) is marked so where it is made.
void markQuiet(QWidget* stop);
bool quietStop(const QWidget* stop);
// Where the focus goes when `leaving`, which holds it, is taken away: the first quiet stop after it
// in `root`'s layout order, else the nearest one before it; null when there is none.
QWidget* quietStopBeside(QWidget* root, QWidget* leaving);
// Whether the focus of `widget`'s window is on `widget` or inside it.
bool holdsFocus(const QWidget* widget);

// Marks `question` (a guarded removal) as a question on screen whose cancel is `cancel`
// ("Cancel"): Escape answers it before it does anything else. Only for a cancel that changes
// nothing: an iPad's question is never marked, as its "Not now" holds until the program restarts.
void markQuestion(QWidget* question, QAbstractButton* cancel);
// Escape in `window`: presses the cancel of the shown question that holds the focus, else of the
// one shown last. False when no question is shown.
bool cancelOpenQuestion(QWidget* window);

// Scrolls the scroll area holding `target` (when one does) until all of it is in sight: its
// bottom at the bottom of the visible area when it lies below; its top at the top when it lies
// above, is taller than the area, or `lead` asks it to lead what is in sight. A focus in the area
// left out of sight follows into it, onto a stop that changes nothing: the first of `target` in
// sight, else the nearest one in sight.
void bringIntoSight(QWidget* target, bool lead = false);
// The same for `first`, `last` below it in the same area, and what lies between them, as one:
// where they do not fit together, `last` is shown whole at the bottom with as much as fits of
// what lies above it.
void bringIntoSight(QWidget* first, QWidget* last);
// Whether `first`, `last` below it in the same area, and what lies between them fit in sight
// together; true where no scroll area holds them.
bool fitInSight(QWidget* first, QWidget* last);
// Scrolls the area holding `target` the least that shows all of it, and the focus in the area
// with it where both fit: a row said beside the control that holds the focus (a failure above
// it). Where they do not fit, `target` is shown, as what is said there is what the user must know
// now, and the focus follows into sight as after bringIntoSight(): onto a stop of `target` that
// changes nothing, else onto the nearest one in sight.
void bringIntoSightBesideFocus(QWidget* target);

// Keeps the focus in `area`'s content on a control in sight, whatever moves it. When rows coming
// or going, a page laid out anew or the area's own height carry the focused control out of sight,
// the area scrolls the least that brings it back, its ring with it. When a scroll (the wheel, the
// bar) leaves it out of sight, it follows into sight onto a stop that changes nothing, as after a
// reveal; with no such stop in sight it stays where it is, and is not scrolled back to. A scroll
// of bringIntoSight() is the one asked for: it is kept.
void keepFocusInSight(QScrollArea* area);

}  // namespace vellox::companion
