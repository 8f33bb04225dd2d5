/*
 * Turns an address setting into a socket path, or into nothing when its form is unsupported.
 */
#include "ReceiverLinux/UsbmuxdAddress.h"

#include <cstdlib>

namespace vellox::receiver {

std::optional<std::string> usbmuxdSocketPath(const char* address) {
    if (!address || !*address) return std::string(defaultUsbmuxdSocketPath);
    const std::string_view text(address);
    // "UNIX:" is five characters, so "UNIX:/tmp/mux" gives "/tmp/mux".
    if (text.starts_with("UNIX:") && text.size() > 5) return std::string(text.substr(5));
    return std::nullopt;
}

std::optional<std::string> usbmuxdSocketPath() {
    return usbmuxdSocketPath(std::getenv("USBMUXD_SOCKET_ADDRESS"));
}

}  // namespace vellox::receiver
