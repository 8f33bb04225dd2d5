/*
 * Decodes a Listen connection packet by packet: the first must be a successful Listen Result, and
 * later ones become attach and detach events. Phase and decoder persist between feeds, so a
 * message may be split over several reads and one read may hold several messages.
 */
#include "VelloxUSB/UsbmuxListenSession.h"

namespace vellox::usb {

std::vector<UsbmuxListenSession::Event> UsbmuxListenSession::feed(std::span<const uint8_t> bytes) {
    std::vector<Event> events;
    if (phase_ == Phase::failed) return events;
    auto fail = [&](std::string reason) {
        phase_ = Phase::failed;
        events.push_back(Failed{std::move(reason)});
        return events;
    };

    std::span<const uint8_t> slice = bytes;
    while (true) {
        std::optional<UsbmuxPacket> packet;
        UsbmuxReply reply;
        try {
            packet = decoder_.push(slice);
            // Apart from a failure, this is the only way out of the loop; an incomplete packet
            // waits in the decoder for more bytes.
            if (!packet) return events;
            reply = UsbmuxReply::decode(packet->payload);
        } catch (const UsbmuxError& error) {
            return fail("malformed usbmuxd message: " + error.text());
        }

        if (phase_ == Phase::awaitingResult) {
            const auto* result = std::get_if<UsbmuxReply::Result>(&reply.value);
            if (!result) return fail("usbmuxd sent a notification before the Listen result");
            // The tag must match as well, so an OK result for another request fails too and reads
            // "usbmuxd refused Listen: ok".
            if (!result->result.isOK() || packet->tag != UsbmuxRequest::listenTag) {
                return fail("usbmuxd refused Listen: " + result->result.text());
            }
            phase_ = Phase::listening;
            events.push_back(Listening{});
            continue;
        }

        if (auto* attached = std::get_if<UsbmuxReply::Attached>(&reply.value)) {
            events.push_back(Attached{std::move(attached->device)});
        } else if (const auto* detached = std::get_if<UsbmuxReply::Detached>(&reply.value)) {
            events.push_back(Detached{detached->deviceID});
        }
        // Results and other notices carry nothing for the listener.
    }
}

}  // namespace vellox::usb
