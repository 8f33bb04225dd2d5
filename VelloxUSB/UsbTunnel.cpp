#include "VelloxUSB/UsbTunnel.h"

#include "VelloxUSB/UsbmuxReply.h"

namespace vellox::usb {

namespace {

std::string streamClosed(const framing::LinkSession::CloseReason& reason) {
    return "stream closed: " + framing::textForm(reason);
}

}  // namespace

std::span<const uint8_t> UsbTunnel::helloFrame() {
    static const std::vector<uint8_t> frame =
        framing::LinkSession(framing::LinkHello::Role::mac, std::nullopt, 0).helloFrame();
    return frame;
}

UsbTunnel::UsbTunnel(uint64_t now) : phase_(AwaitingResult{}), startedAt_(now) {}

bool UsbTunnel::isOpen() const {
    const auto* stream = std::get_if<Stream>(&phase_);
    return stream && stream->session.isOpen();
}

std::vector<UsbTunnel::Event> UsbTunnel::close(std::string reason) {
    phase_ = Closed{reason};
    return {Closed{std::move(reason)}};
}

void UsbTunnel::feedStream(framing::LinkSession& session, std::span<const uint8_t> bytes,
                           uint64_t now, std::vector<Event>& events) {
    for (auto& event : session.receive(bytes, now)) {
        if (auto* payload = std::get_if<framing::LinkSession::Payload>(&event)) {
            events.emplace_back(std::in_place_type<Payload>, Payload{std::move(payload->bytes)});
        } else if (std::holds_alternative<framing::LinkSession::Opened>(event)) {
            events.emplace_back(std::in_place_type<Opened>);
        } else if (auto* closed = std::get_if<framing::LinkSession::Closed>(&event)) {
            std::string reason = streamClosed(closed->reason);
            phase_ = Closed{reason};
            events.emplace_back(std::in_place_type<Closed>, Closed{std::move(reason)});
            return;
        }
    }
}

std::vector<UsbTunnel::Event> UsbTunnel::feed(std::span<const uint8_t> bytes, uint64_t now) {
    if (auto* stream = std::get_if<Stream>(&phase_)) {
        std::vector<Event> events;
        feedStream(stream->session, bytes, now, events);
        return events;
    }
    auto* awaiting = std::get_if<AwaitingResult>(&phase_);
    if (!awaiting) return {};

    std::span<const uint8_t> slice = bytes;
    std::optional<UsbmuxPacket> packet;
    try {
        packet = awaiting->decoder.push(slice);
    } catch (const UsbmuxError& error) {
        return close("malformed usbmuxd reply: " + error.text());
    }
    if (!packet) return {};
    if (packet->tag != UsbmuxRequest::connectTag) return close("usbmuxd answered another request");
    UsbmuxReply reply;
    try {
        reply = UsbmuxReply::decode(packet->payload);
    } catch (const UsbmuxError& error) {
        return close("malformed usbmuxd reply: " + error.text());
    }
    const auto* result = std::get_if<UsbmuxReply::Result>(&reply.value);
    if (!result) return close("usbmuxd sent " + reply.text() + " instead of a Connect result");
    if (!result->result.isOK()) return close("usbmuxd Connect failed: " + result->result.text());

    // From here on every byte is the iPad app's, including any that came with the Result.
    phase_ = Stream{framing::LinkSession(framing::LinkHello::Role::mac, std::nullopt, now)};
    std::vector<Event> events{TunnelOpen{}};
    if (!slice.empty()) feedStream(std::get<Stream>(phase_).session, slice, now, events);
    return events;
}

std::optional<std::string> UsbTunnel::tick(uint64_t now) {
    if (std::holds_alternative<AwaitingResult>(phase_)) {
        if (now > startedAt_ && now - startedAt_ >= connectTimeoutNanos) {
            phase_ = Closed{"no Connect result from usbmuxd"};
            return "no Connect result from usbmuxd";
        }
        return std::nullopt;
    }
    if (auto* stream = std::get_if<Stream>(&phase_)) {
        if (auto reason = stream->session.tick(now)) {
            std::string text = streamClosed(*reason);
            phase_ = Closed{text};
            return text;
        }
    }
    return std::nullopt;
}

}  // namespace vellox::usb
