#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Kept in the cable service's namespace: the USB link service hands these out, while the receiver
// and the app's core name links by them without reaching the service.
namespace vellox::usb {

// One cable link: the usbmuxd device id and the number of its tunnel. A new tunnel to the same
// device gets a new serial, so an old id never matches a newer link.
struct UsbLinkID {
    int64_t deviceID = 0;
    uint64_t serial = 0;

    // "USB device 3 #12".
    std::string description() const;

    bool operator==(const UsbLinkID&) const = default;
    auto operator<=>(const UsbLinkID&) const = default;
};

}  // namespace vellox::usb

// Hashes both fields, device id first, like equality.
template <> struct std::hash<vellox::usb::UsbLinkID> {
    std::size_t operator()(const vellox::usb::UsbLinkID& id) const noexcept {
        std::size_t seed = std::hash<int64_t>{}(id.deviceID);
        return seed ^ (std::hash<uint64_t>{}(id.serial) + 0x9e3779b97f4a7c15ull + (seed << 6) +
                       (seed >> 2));
    }
};
