#pragma once

#include "VelloxLink/LinkPeerID.h"
#include "VelloxLink/UsbLinkID.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace vellox::receiver {

// How an iPad is linked.
enum class ReceiverRoute : uint8_t { usb, wifi };

// "USB" or "Wi-Fi".
std::string_view rawValue(ReceiverRoute route);

// One iPad link as the receiver and the pen input core know it: a peer of the Wi-Fi server or a
// cable tunnel.
struct ReceiverEndpoint {
    std::variant<quic::LinkPeerID, usb::UsbLinkID> value;

    static ReceiverEndpoint wifi(quic::LinkPeerID peer) { return {peer}; }
    static ReceiverEndpoint usb(usb::UsbLinkID link) { return {link}; }

    bool isUsb() const { return std::holds_alternative<usb::UsbLinkID>(value); }
    const usb::UsbLinkID* usbLink() const { return std::get_if<usb::UsbLinkID>(&value); }
    const quic::LinkPeerID* wifiPeer() const { return std::get_if<quic::LinkPeerID>(&value); }
    ReceiverRoute route() const { return isUsb() ? ReceiverRoute::usb : ReceiverRoute::wifi; }

    bool operator==(const ReceiverEndpoint&) const = default;
};

// An endpoint as the app sees it in events and passes back in requests.
struct ReceiverPeer {
    ReceiverEndpoint endpoint;
    bool operator==(const ReceiverPeer&) const = default;
};

// The iPad end of a Display-mode request.
struct DisplayEndpoint {
    // A cable carries its device id: the video channel is a second usbmuxd connection to it.
    struct UsbRoute {
        int64_t deviceID = 0;
        bool operator==(const UsbRoute&) const = default;
    };
    struct WifiRoute {
        bool operator==(const WifiRoute&) const = default;
    };
    using Route = std::variant<UsbRoute, WifiRoute>;

    ReceiverEndpoint endpoint;

    Route route() const;
    // "USB device 3 #12" or "Wi-Fi peer-4".
    std::string description() const;

    bool operator==(const DisplayEndpoint&) const = default;
};

}  // namespace vellox::receiver

// The case first (0 for Wi-Fi, 1 for the cable), then the identifier's fields.
template <> struct std::hash<vellox::receiver::ReceiverEndpoint> {
    std::size_t operator()(const vellox::receiver::ReceiverEndpoint& endpoint) const noexcept {
        auto mix = [](std::size_t seed, std::size_t value) {
            return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
        };
        if (const auto* peer = endpoint.wifiPeer()) {
            return mix(std::hash<int>{}(0), std::hash<uint64_t>{}(peer->raw));
        }
        const auto* link = endpoint.usbLink();
        std::size_t seed = mix(std::hash<int>{}(1), std::hash<int64_t>{}(link->deviceID));
        return mix(seed, std::hash<uint64_t>{}(link->serial));
    }
};
template <> struct std::hash<vellox::receiver::ReceiverPeer> {
    std::size_t operator()(const vellox::receiver::ReceiverPeer& peer) const noexcept {
        return std::hash<vellox::receiver::ReceiverEndpoint>{}(peer.endpoint);
    }
};
template <> struct std::hash<vellox::receiver::DisplayEndpoint> {
    std::size_t operator()(const vellox::receiver::DisplayEndpoint& endpoint) const noexcept {
        return std::hash<vellox::receiver::ReceiverEndpoint>{}(endpoint.endpoint);
    }
};
