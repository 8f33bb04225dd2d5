#pragma once

class QWidget;

namespace vellox::companion {

// Gives the kit's drawn controls the interfaces assistive technology expects: a toggle row reads
// as one check box (label, on/off state, value, hint), a segmented switch as a group of radio
// buttons (or one text when read-only), a code as selectable text spelled letter by letter.
// Called at the end of each such control's constructor, once its own type is complete, so an
// interface cached while its bases were being built is replaced by the kit's own.
void adoptKitAccessible(QWidget* widget);

}  // namespace vellox::companion
