#pragma once

namespace vellox::companion {

// Stands between the accessibility bus and Qt's AT-SPI bridge, so that no reader, however it asks,
// can end or hold the program. Qt 6.4's bridge reads arguments a call does not carry, reads table
// cells past the end of a table, loops over every offset of a range it is given and sizes text by
// the length it is told. The guard takes the bridge's place on the bus (the objects under
// /org/a11y/atspi/accessible) and lets through only the methods AtSpiCallRules.h lists, each with
// its signature checked and every place it names (a child, a row, a cell, an offset, a range, a
// length) checked against the object or clamped into it; it answers a place outside as AT-SPI
// answers one, answers GetAll and the methods whose handler in the bridge is broken itself, and
// refuses with a D-Bus error every call it does not know. A call that changes an object (a press,
// an edit, a value) reaches only what the pointer and the keyboard can: none behind a modal
// dialog.
//
// Installed once per application, on the main thread, after the QApplication is made and before
// its event loop first runs: the bridge joins the bus from that loop (or later, when the
// accessibility bus comes up after the program), and the guard takes its place as it does (or at
// once, when it joined already). Without an accessibility bus it does nothing.
void guardAccessibilityBus();

}  // namespace vellox::companion
