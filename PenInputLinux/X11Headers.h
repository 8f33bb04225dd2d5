#pragma once

// Xlib and the X11 extensions the program uses, read in one place. Xlib spells common words as
// macros (None, Bool, Status, True, False, Success, KeyPress, …), which break any header read
// after it that uses them as names: GoogleTest, Qt, ours. Here they are undone once every X11
// header is in, and the values the code needs are kept as typed names in namespace x11. Every
// X11 header comes in through this one (scripts/check-layers refuses any other), so none is read
// after its macros are gone.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xauth.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace x11::macros {
inline constexpr long none = None;
inline constexpr int trueValue = True;
inline constexpr int falseValue = False;
inline constexpr int success = Success;
inline constexpr int keyPress = KeyPress;
inline constexpr int keyRelease = KeyRelease;
}  // namespace x11::macros

#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef Expose
#undef CursorShape
#undef Always
#undef Unsorted

namespace x11 {
using Bool = int;
using Status = int;
inline constexpr long None = macros::none;
inline constexpr Bool True = macros::trueValue;
inline constexpr Bool False = macros::falseValue;
inline constexpr int Success = macros::success;
inline constexpr int KeyPress = macros::keyPress;
inline constexpr int KeyRelease = macros::keyRelease;
}  // namespace x11
