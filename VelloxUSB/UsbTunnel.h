#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "LinkFraming/LinkSession.h"
#include "VelloxUSB/UsbmuxWire.h"

namespace vellox::usb {

// Follows one Connect connection to usbmuxd: waits up to 3 s for the Result of the Connect
// request, then hands every further byte to a link session with the Mac's role, which checks the
// iPad's hello, cuts frames and swallows keepalives. Free of I/O: its owner feeds it the bytes
// read from the socket and the current monotonic time.
class UsbTunnel {
public:
    struct AwaitingResult {
        UsbmuxPacketDecoder decoder;
    };
    struct Stream {
        framing::LinkSession session;
    };

    // Events, and the final phase (which remembers why it closed).
    struct Payload {
        std::vector<uint8_t> bytes;
        bool operator==(const Payload&) const = default;
    };
    struct Closed {
        std::string reason;
        bool operator==(const Closed&) const = default;
    };
    // usbmuxd accepted the Connect: the Mac's hello must be written now.
    struct TunnelOpen {
        bool operator==(const TunnelOpen&) const = default;
    };
    // The iPad's hello was accepted: the link is up.
    struct Opened {
        bool operator==(const Opened&) const = default;
    };
    using Event = std::variant<Payload, Closed, TunnelOpen, Opened>;
    using Phase = std::variant<AwaitingResult, Stream, Closed>;

    // The events of one feed, in storage the caller keeps from feed to feed: a payload is copied
    // into the bytes of the slot it lands in, so a list that is reused stops allocating once its
    // slots have grown.
    class EventList {
    public:
        // Forgets the events and keeps their storage.
        void clear() { used_ = 0; }
        void add(Event event);
        void addPayload(std::span<const uint8_t> bytes);
        std::span<Event> events() { return {slots_.data(), used_}; }

    private:
        std::vector<Event> slots_;
        std::size_t used_ = 0;
    };

    static constexpr uint64_t connectTimeoutNanos = 3'000'000'000;

    // The Mac's framed link hello, 10 bytes.
    static std::span<const uint8_t> helloFrame();

    // now: when the Connect request was sent.
    explicit UsbTunnel(uint64_t now);

    std::vector<Event> feed(std::span<const uint8_t> bytes, uint64_t now);
    // The same, with the events appended to the caller's list.
    void feed(std::span<const uint8_t> bytes, uint64_t now, EventList& events);
    // A close reason when the Connect result or the iPad's hello is overdue; the phase is then
    // already closed.
    std::optional<std::string> tick(uint64_t now);

    bool isOpen() const;
    bool isClosed() const { return std::holds_alternative<Closed>(phase_); }
    uint64_t startedAt() const { return startedAt_; }
    const Phase& phase() const { return phase_; }

private:
    void close(std::string reason, EventList& events);
    void feedStream(framing::LinkSession& session, std::span<const uint8_t> bytes, uint64_t now,
                    EventList& events);

    Phase phase_;
    uint64_t startedAt_;
};

}  // namespace vellox::usb
