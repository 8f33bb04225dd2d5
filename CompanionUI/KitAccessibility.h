#pragma once

#include <cstdint>

class QWidget;

namespace vellox::companion {

// Gives the kit's drawn controls the interfaces assistive technology expects: a toggle row reads
// as one check box (label, on/off state, value, hint), a segmented switch as a group of radio
// buttons (or one text when read-only), a code as selectable text spelled letter by letter.
// Called at the end of each such control's constructor, once its own type is complete, so an
// interface cached while its bases were being built is replaced by the kit's own.
void adoptKitAccessible(QWidget* widget);

// What a screen reader announces a widget as, where its class says less than its place does: a
// top-level as a window or a dialog (not a nameless filler), a title as a heading, a column of
// page buttons as a page-tab list. A heading or window without a name of its own is named by its
// text or its title.
enum class KitRole : uint8_t { window, dialog, heading, pageTabList };
void setKitRole(QWidget* widget, KitRole role);

// Tells assistive technology that `widget`'s description (a live status) changed, so a screen
// reader can say the new one.
void announceDescription(QWidget* widget);

}  // namespace vellox::companion
