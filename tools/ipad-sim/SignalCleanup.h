#pragma once

#include <string>

namespace vellox::ipadsim {

// Removes the usbmuxd double's socket and its folder when the process is ended by SIGINT
// (Ctrl-C), SIGTERM or SIGHUP, then ends it by that signal as before: the double's destructor,
// which removes them on a normal exit, never runs then. The folder holds only the socket. Call
// once, before the folder's path is printed.
void removeOnSignal(const std::string& folder, const std::string& socket);

}  // namespace vellox::ipadsim
