/*
 * Takes one Connect connection from AwaitingResult to Stream to Closed, never backwards. Until the
 * Result arrives, feed gives the bytes to the packet decoder; after it, feedStream passes them to
 * the link session, whose callbacks fill the caller's EventList. A failure found while feeding is
 * reported as a Closed event, one found by tick as its return value, so the owner has to handle
 * both.
 */
#include "VelloxUSB/UsbTunnel.h"

#include "VelloxUSB/UsbmuxReply.h"

namespace vellox::usb {

namespace {

std::string streamClosed(const framing::LinkSession::CloseReason& reason) {
    return "stream closed: " + framing::textForm(reason);
}

}  // namespace

std::span<const uint8_t> UsbTunnel::helloFrame() {
    // Built once from a throwaway session and kept until the program ends, so the returned span
    // stays valid.
    static const std::vector<uint8_t> frame =
        framing::LinkSession(framing::LinkHello::Role::mac, std::nullopt, 0).helloFrame();
    return frame;
}

UsbTunnel::UsbTunnel(uint64_t now) : phase_(AwaitingResult{}), startedAt_(now) {}

bool UsbTunnel::isOpen() const {
    const auto* stream = std::get_if<Stream>(&phase_);
    return stream && stream->session.isOpen();
}

void UsbTunnel::EventList::add(Event event) {
    // Slots from used_ on hold events of earlier feeds; they are overwritten before the vector
    // grows.
    if (used_ < slots_.size()) {
        slots_[used_] = std::move(event);
    } else {
        slots_.push_back(std::move(event));
    }
    ++used_;
}

void UsbTunnel::EventList::addPayload(std::span<const uint8_t> bytes) {
    if (used_ < slots_.size()) {
        // Only a slot that last held a Payload has a byte buffer to reuse, and assign keeps its
        // capacity. A slot with another kind of event is replaced through add.
        if (auto* payload = std::get_if<Payload>(&slots_[used_])) {
            payload->bytes.assign(bytes.begin(), bytes.end());
            ++used_;
            return;
        }
    }
    add(Payload{std::vector<uint8_t>(bytes.begin(), bytes.end())});
}

void UsbTunnel::close(std::string reason, EventList& events) {
    // This destroys the AwaitingResult and its decoder, so feed returns right after calling close
    // and must not touch awaiting again.
    phase_ = Closed{reason};
    events.add(Closed{std::move(reason)});
}

void UsbTunnel::feedStream(framing::LinkSession& session, std::span<const uint8_t> bytes,
                           uint64_t now, EventList& events) {
    // One pointer per handler, so that neither allocates. The session lives in the phase, so the
    // phase changes only once the session has returned.
    struct Call {
        EventList& events;
        std::optional<std::string> closed;
    } call{events, std::nullopt};
    session.receive(
        bytes, now, [&call](std::span<const uint8_t> payload) { call.events.addPayload(payload); },
        [&call](framing::LinkSession::Event event) {
            if (std::holds_alternative<framing::LinkSession::Opened>(event)) {
                call.events.add(Opened{});
            } else if (auto* closed = std::get_if<framing::LinkSession::Closed>(&event)) {
                // The text is needed twice: in the event now, and in the phase after receive has
                // returned.
                call.closed = streamClosed(closed->reason);
                call.events.add(Closed{*call.closed});
            } else if (auto* payload = std::get_if<framing::LinkSession::Payload>(&event)) {
                call.events.addPayload(payload->bytes);
            }
        });
    if (call.closed) phase_ = Closed{std::move(*call.closed)};
}

std::vector<UsbTunnel::Event> UsbTunnel::feed(std::span<const uint8_t> bytes, uint64_t now) {
    EventList list;
    feed(bytes, now, list);
    const auto events = list.events();
    return {std::make_move_iterator(events.begin()), std::make_move_iterator(events.end())};
}

void UsbTunnel::feed(std::span<const uint8_t> bytes, uint64_t now, EventList& events) {
    if (auto* stream = std::get_if<Stream>(&phase_)) {
        feedStream(stream->session, bytes, now, events);
        return;
    }
    auto* awaiting = std::get_if<AwaitingResult>(&phase_);
    // Already closed: late bytes are dropped without an event.
    if (!awaiting) return;

    std::span<const uint8_t> slice = bytes;
    std::optional<UsbmuxPacket> packet;
    try {
        // push moves slice past the bytes it consumed, so whatever followed the Result in the same
        // read is still in slice for the stream.
        packet = awaiting->decoder.push(slice);
    } catch (const UsbmuxError& error) {
        return close("malformed usbmuxd reply: " + error.text(), events);
    }
    // The packet is still incomplete; the decoder keeps its beginning for the next feed.
    if (!packet) return;
    if (packet->tag != UsbmuxRequest::connectTag) {
        return close("usbmuxd answered another request", events);
    }
    UsbmuxReply reply;
    try {
        reply = UsbmuxReply::decode(packet->payload);
    } catch (const UsbmuxError& error) {
        return close("malformed usbmuxd reply: " + error.text(), events);
    }
    const auto* result = std::get_if<UsbmuxReply::Result>(&reply.value);
    if (!result) {
        return close("usbmuxd sent " + reply.text() + " instead of a Connect result", events);
    }
    if (!result->result.isOK()) {
        return close("usbmuxd Connect failed: " + result->result.text(), events);
    }

    // From here on every byte is the iPad app's, including any that came with the Result.
    phase_ = Stream{framing::LinkSession(framing::LinkHello::Role::mac, std::nullopt, now)};
    // Added before the leftover bytes are fed, so that the owner is told to write its hello before
    // it sees Opened or a payload from the same read.
    events.add(TunnelOpen{});
    if (!slice.empty()) feedStream(std::get<Stream>(phase_).session, slice, now, events);
}

std::optional<std::string> UsbTunnel::tick(uint64_t now) {
    if (std::holds_alternative<AwaitingResult>(phase_)) {
        // The first comparison keeps the unsigned difference from wrapping when now lies before
        // startedAt_. Started at 1 s, the tunnel times out from 4 s on, the exact 3 s included.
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
