#pragma once

#include <cstdint>

class QString;
class QWidget;

namespace vellox::companion {

// Installs the kit's accessible interfaces (those below, scroll areas that answer a child past
// their end with none, and the list of files of Qt's own file dialog, FileListAccessible.h) and
// guards the accessibility bus (AccessibilityBusGuard.h). Each kit
// control does so as it is made; a program does so once as its QApplication is made, before its
// event loop runs and any window is shown. Main thread; again is harmless.
void installKitAccessibility();

// Gives the kit's drawn controls the interfaces assistive technology expects: a toggle row reads
// as one check box (label, on/off state, value, hint), a segmented switch as a group of radio
// buttons (or one text when read-only), a code as selectable text spelled letter by letter.
// Called at the end of each such control's constructor, once its own type is complete, so an
// interface cached while its bases were being built is replaced by the kit's own.
void adoptKitAccessible(QWidget* widget);

// What a screen reader announces a widget as, where its class says less than its place does: a
// top-level as a window or a dialog (not a nameless filler), a title as a heading, a column of
// page buttons as a page-tab list, rows of text the keys scroll through as a list of list items.
// A heading or window without a name of its own is named by its text or its title.
enum class KitRole : uint8_t { window, dialog, heading, pageTabList, list, listItem };
void setKitRole(QWidget* widget, KitRole role);

// How a code is read out after what it is: character by character ("Code 9 C 2 9"), or by its
// dash-separated groups ("This computer fingerprint 1A2B 3C4D 5E6F 7A8B").
enum class CodeReading : uint8_t { characters, groups };
// Names the stop that shows a code the one way every window names a code: what the code is, then
// the code read out. Its value is the code as written; it reads as selectable text; and
// `labelledBy`, the label drawn beside it when there is one, labels it.
void nameCode(QWidget* stop, const QString& what, const QString& code, CodeReading reading,
              QWidget* labelledBy = nullptr);

// Tells assistive technology that `widget`'s description (a live status) changed, so a screen
// reader can say the new one.
void announceDescription(QWidget* widget);

}  // namespace vellox::companion
