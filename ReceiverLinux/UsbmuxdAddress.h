#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellox::receiver {

// Where usbmuxd listens when nothing says otherwise.
inline constexpr std::string_view defaultUsbmuxdSocketPath = "/var/run/usbmuxd";

// The usbmuxd socket for an address written the way libusbmuxd reads USBMUXD_SOCKET_ADDRESS:
// nothing or empty is the default path, "UNIX:/path" is that path, and any other form (a TCP
// address, a bare "UNIX:") gives nothing.
std::optional<std::string> usbmuxdSocketPath(const char* address);

// The same for this process's USBMUXD_SOCKET_ADDRESS; the receiver and every tool read it so.
std::optional<std::string> usbmuxdSocketPath();

}  // namespace vellox::receiver
