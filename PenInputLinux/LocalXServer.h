#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vellox::probe {

class SocketWatchdog;

// Reaching a local X server the way the X libraries do, without trusting it before it has shown
// whose it is and that its setup can be read: the display name's parts, the local socket, the
// user at its other end, and the connection setup bounded in time and checked within its lengths.
// Used by XConnection.
namespace localX {

// A display name split as the X libraries read it.
struct DisplayAddress {
    std::string name;  // as resolved: $DISPLAY for an empty one
    bool local = false;
    int display = 0;
    int screen = 0;
};

// The name as the owner gave it, or $DISPLAY for an empty one: what is said of a name that is no
// display's.
std::string givenName(const std::string& displayName);
// Nothing when the name (or $DISPLAY for an empty one) is no display's.
std::optional<DisplayAddress> addressOf(const std::string& displayName);

// A socket connected to the display's local X socket without waiting: the abstract one first,
// then the file, as the X libraries try them; -1 when neither takes the connection now.
int connectLocal(int display);
// The user at the other end of a connected local socket; nothing when the system does not say.
std::optional<uint32_t> peerUser(int fd);

// What came of a connection setup.
struct SetupOutcome {
    // Set up: the caller's to disconnect.
    xcb_connection_t* connection = nullptr;
    // Not set up because the server answered no (a cookie it does not take, too many clients).
    // Neither set: it closed the connection without answering (it went away), or did not answer in
    // time (the watchdog fired).
    bool refused = false;
};
// Sets an X connection up on a connected local socket, with this user's cookie for the display
// where there is one, giving up when the server has not answered within `bound`: the watchdog then
// shuts the socket down, which ends the wait. The setup is read here before the X library takes
// the connection, so a refusal's reason never reaches standard error. `fd` stays the caller's.
SetupOutcome setUp(int fd, int display, SocketWatchdog& watchdog,
                   std::chrono::steady_clock::duration bound);

// Whether the setup holds its fixed part and everything its own counts say it does, and the
// screen asked for, and allows the requests every server takes. The X library takes a setup of
// any length and its counts as they come: reading a field past the end, or walking the counts
// past it, would read other memory; and at its first request it waits on its own lock for ever
// when the server allows fewer than the protocol's floor.
bool setupFits(const xcb_setup_t* setup, int screen);

}  // namespace localX

}  // namespace vellox::probe
