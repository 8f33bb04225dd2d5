/*
 * Judges an announced device by its connection type and product ID, and names the verdict for
 * logs.
 */
#include "VelloxUSB/UsbDeviceFilter.h"

namespace vellox::usb {

const std::set<int64_t>& UsbDeviceFilter::iPadProductIDs() {
    static const std::set<int64_t> ids{0x12AB};
    return ids;
}

UsbDeviceFilter::Verdict UsbDeviceFilter::verdict(const UsbDevice& device) const {
    // The cable test comes first, so allowAnyProduct cannot let in a device on another connection
    // type or one that reports none.
    if (!device.connectionType || *device.connectionType != "USB") return Verdict::notUSB;
    if (allowAnyProduct) return Verdict::accept;
    if (device.productID && iPadProductIDs().count(*device.productID) != 0) return Verdict::accept;
    return Verdict::notAniPad;
}

const char* textForm(UsbDeviceFilter::Verdict verdict) {
    switch (verdict) {
    case UsbDeviceFilter::Verdict::accept: return "accept";
    case UsbDeviceFilter::Verdict::notUSB: return "notUSB";
    case UsbDeviceFilter::Verdict::notAniPad: return "notAniPad";
    }
    return "notAniPad";
}

}  // namespace vellox::usb
