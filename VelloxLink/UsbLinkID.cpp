/*
 * Builds readable text from a link's device id and serial.
 */
#include "VelloxLink/UsbLinkID.h"

namespace vellox::usb {

std::string UsbLinkID::description() const {
    return "USB device " + std::to_string(deviceID) + " #" + std::to_string(serial);
}

}  // namespace vellox::usb
