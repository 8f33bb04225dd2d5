#pragma once

namespace vellox::companion {

// Stands between the accessibility bus and Qt's AT-SPI bridge, so that no reader, however it asks,
// can end the program. Qt 6.4's bridge reads arguments a call does not carry (GetAll with one,
// Get with one, a setter or a method without its value) and serves interfaces an object lacks;
// each ends in a crash. The guard takes the bridge's place on the bus (the objects under
// /org/a11y/atspi/accessible), answers GetAll itself with the values the bridge gives for each
// property the interface declares, answers a child asked for past the end (or before the start)
// with the null object, refuses with a D-Bus error a call whose member, signature or interface
// the object does not have, and hands every other call to the bridge unchanged.
//
// Installed once per application, on the main thread, after the QApplication is made and before
// its event loop first runs: the bridge joins the bus from that loop, and the guard takes its
// place as it does (or at once, when it joined already). Without an accessibility bus it does
// nothing.
void guardAccessibilityBus();

}  // namespace vellox::companion
