#pragma once

#include <cstdint>
#include <set>

#include "VelloxUSB/UsbmuxReply.h"

namespace vellox::usb {

// Tells a cable-attached iPad worth connecting to from every other device usbmuxd announces.
struct UsbDeviceFilter {
    enum class Verdict : uint8_t { accept, notUSB, notAniPad };

    // Accept any cable device, whatever its product ID (set from the receiver's configuration).
    bool allowAnyProduct = false;

    // The USB product IDs of iPads; built once, on first use.
    static const std::set<int64_t>& iPadProductIDs();

    Verdict verdict(const UsbDevice& device) const;

    bool operator==(const UsbDeviceFilter&) const = default;
};

// "accept", "notUSB", "notAniPad".
const char* textForm(UsbDeviceFilter::Verdict verdict);

}  // namespace vellox::usb
