#pragma once

#include "VelloxLink/UsbPeerAuth.h"

#include <optional>
#include <string>

namespace vellox::ipadsim {

// Why a command that needs the link was not sent, in the words the simulator prints after "not
// sent: ", from where the iPad stands: the first thing missing, with what to do about it.

// The cable, from the plug to an established link.
struct CableView {
    bool plugged = false;
    bool usbmuxdUp = true;
    // A receiver holds a Listen connection on the simulator's usbmuxd.
    bool computerListening = false;
    // The computer opened a tunnel to the app, and it is still open; or it opened one and closed
    // it since.
    bool tunnelOpen = false;
    bool tunnelClosed = false;
    // The computer proved itself on that tunnel.
    bool computerProven = false;
    // This iPad chose Pair and waits for the computer's accept, the one answer the cable carries.
    bool awaitingAccept = false;
    bool established = false;
    // Why this iPad's side ended the authentication, when it did.
    std::optional<link::UsbPeerAuth::Failure> failure;
};
std::string cableNotSent(const CableView& view);

// What `pair` says once this iPad chose Pair and waits for the computer: the cable carries no
// refusal, so where to look when the accept never comes.
extern const char* const cablePairChosen;

// Wi-Fi, from the first dial to an established link.
struct WifiView {
    bool dialled = false;
    bool established = false;
    // Why the link closed, in words, once it has.
    std::optional<std::string> closed;
};
std::string wifiNotSent(const WifiView& view);

}  // namespace vellox::ipadsim
