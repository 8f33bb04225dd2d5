/*
 * Finds the first step still missing on the way to a working link and returns the words for it.
 * The order of the tests carries the meaning: each answer takes for granted that the earlier steps
 * are done, so a new state belongs at its place in the sequence. The last line of each function is
 * reached only with an established link.
 */
#include "tools/ipad-sim/NotSent.h"

namespace vellox::ipadsim {

// The extern declaration in the header gives this const external linkage; without it the name
// would be private to this file.
const char* const cablePairChosen =
    "Pair chosen; waiting for the computer to accept this iPad (Allow there). The cable carries "
    "no refusal: a pairing the computer could not store is said on the computer only (unplug and "
    "plug to try again once it can store it)";

std::string cableNotSent(const CableView& view) {
    if (!view.plugged) return "the iPad is not plugged in (plug first)";
    if (!view.usbmuxdUp) return "usbmuxd is down (usbmuxd-up brings it back)";
    if (!view.computerListening) {
        return "no computer is listening on this usbmuxd (start vellox or tablet-probe receive "
               "with the USBMUXD_SOCKET_ADDRESS this printed)";
    }
    if (view.failure) {
        return std::string("the cable's authentication ended (") +
               link::UsbPeerAuth::name(*view.failure) + "; unplug and plug to try again)";
    }
    // A tunnel opened again after a close has both flags set and counts as open, so the old close
    // is not reported.
    if (view.tunnelClosed && !view.tunnelOpen) {
        return "the computer closed the link to the app (its log says why; unplug and plug to "
               "try again)";
    }
    if (!view.tunnelOpen) return "the computer has not opened the link to the app yet";
    if (!view.computerProven) return "the computer has not proven itself on the cable yet";
    if (!view.established && view.awaitingAccept) {
        return "the computer has not accepted this iPad (Pair is chosen here: press Allow on the "
               "computer; where it says the pairing could not be stored, unplug and plug once it "
               "can be)";
    }
    if (!view.established) {
        return "the computer has not accepted this iPad yet (type pair, and press Allow on the "
               "computer)";
    }
    return "the cable would not take it (the computer stopped reading; resume if paused)";
}

std::string wifiNotSent(const WifiView& view) {
    if (!view.dialled) return "no link yet (pair-code, pair-qr, ask or connect first)";
    // Tested before established, so a link that was up and then closed still gives its reason.
    if (view.closed) return "the link is closed: " + *view.closed + " (connect dials again)";
    if (!view.established) return "the link is not up yet (wait established)";
    return "the link would not take it (too much is waiting to be sent)";
}

}  // namespace vellox::ipadsim
