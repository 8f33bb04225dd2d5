/*
 * Tells a cable link from a Wi-Fi one and puts either into words, going by which identifier the
 * endpoint holds.
 */
#include "VelloxReceiver/Values/ReceiverEndpoint.h"

namespace vellox::receiver {

std::string_view rawValue(ReceiverRoute route) {
    return route == ReceiverRoute::usb ? "USB" : "Wi-Fi";
}

DisplayEndpoint::Route DisplayEndpoint::route() const {
    if (const auto* link = endpoint.usbLink()) return UsbRoute{link->deviceID};
    return WifiRoute{};
}

std::string DisplayEndpoint::description() const {
    if (const auto* link = endpoint.usbLink()) return link->description();
    // The endpoint holds no cable link here, so wifiPeer() is set.
    return "Wi-Fi " + endpoint.wifiPeer()->text();
}

}  // namespace vellox::receiver
