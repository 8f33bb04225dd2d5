#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "LinkFraming/LinkFrame.h"
#include "LinkFraming/LinkHello.h"

namespace vellox::framing {

// One cable link above the raw tunnel: waits for the peer's hello, checks its role and version,
// then passes every further payload up and swallows keepalives. Any protocol fault or time-out
// closes it for good; a new tunnel gets a new session. Owns no clock: every step takes now
// (monotonic nanoseconds). Lives on its owner's queue.
class LinkSession {
public:
    struct VersionMismatch {
        uint16_t peer = 0;
        bool operator==(const VersionMismatch&) const = default;
    };
    struct Framing {
        LinkFrameDecoder::Failure failure;
        bool operator==(const Framing&) const = default;
    };
    struct NotHello {
        bool operator==(const NotHello&) const = default;
    };
    struct WrongRole {
        bool operator==(const WrongRole&) const = default;
    };
    struct DuplicateHello {
        bool operator==(const DuplicateHello&) const = default;
    };
    struct HelloTimeout {
        bool operator==(const HelloTimeout&) const = default;
    };
    struct Silent {
        bool operator==(const Silent&) const = default;
    };
    using CloseReason = std::variant<VersionMismatch, Framing, NotHello, WrongRole, DuplicateHello,
                                     HelloTimeout, Silent>;

    struct Payload {
        std::vector<uint8_t> bytes;
        bool operator==(const Payload&) const = default;
    };
    struct Closed {
        CloseReason reason;
        bool operator==(const Closed&) const = default;
    };
    struct Opened {
        bool operator==(const Opened&) const = default;
    };
    using Event = std::variant<Payload, Closed, Opened>;

    struct AwaitingHello {
        bool operator==(const AwaitingHello&) const = default;
    };
    struct Open {
        bool operator==(const Open&) const = default;
    };
    using Phase = std::variant<Closed, AwaitingHello, Open>;

    static constexpr uint64_t helloTimeoutNanos = 2'000'000'000;
    // How often the Mac's USB link service sends a keepalive on an idle tunnel.
    static constexpr uint64_t keepaliveIntervalNanos = 250'000'000;
    static constexpr uint64_t defaultSilenceTimeoutNanos = 1'000'000'000;

    // silenceTimeout: close an open session after this long without a whole frame; nothing
    // means never. The hello time-out counts from now.
    LinkSession(LinkHello::Role local, std::optional<uint64_t> silenceTimeout, uint64_t now);

    bool isOpen() const { return std::holds_alternative<Open>(phase_); }
    const Phase& phase() const { return phase_; }
    LinkHello::Role local() const { return local_; }
    std::optional<uint64_t> silenceTimeoutNanos() const { return silenceTimeout; }
    uint64_t startedAt() const { return startedAt_; }
    uint64_t lastHeard() const { return lastHeard_; }
    const LinkFrameDecoder& decoder() const { return decoder_; }

    // This side's hello behind its length prefix: always 10 bytes.
    std::vector<uint8_t> helloFrame() const;

    // Events of the frames these bytes complete. A closed session ignores the bytes; the list
    // ends at the first close, and frames after it in the same bytes are dropped.
    std::vector<Event> receive(std::span<const uint8_t> bytes, uint64_t now);
    // The same without copies: each payload goes to onPayload as a view valid only during that
    // call, every other event to onEvent, in the order receive would list them.
    using PayloadHandler = std::function<void(std::span<const uint8_t> payload)>;
    using EventHandler = std::function<void(Event event)>;
    void receive(std::span<const uint8_t> bytes, uint64_t now, const PayloadHandler& onPayload,
                 const EventHandler& onEvent);

    // The reason when the hello is overdue or (with a silence time-out) the peer fell silent.
    std::optional<CloseReason> tick(uint64_t now);

    // Counts as hearing from the peer at that time (never moves lastHeard back).
    void heard(uint64_t now);

private:
    // The event of one frame other than a payload; data frames of an open session are passed on
    // before this is asked.
    std::optional<Event> handleFrame(std::span<const uint8_t> payload);
    bool isData(std::span<const uint8_t> payload) const;
    Event close(CloseReason reason);

    LinkHello::Role local_;
    std::optional<uint64_t> silenceTimeout;
    Phase phase_;
    LinkFrameDecoder decoder_;
    uint64_t startedAt_;
    uint64_t lastHeard_;
};

// Case forms for logs, the way the USB link writes them after "stream closed: ":
// "versionMismatch(peer: 1)", "framing(oversize(289))", "notHello", "helloTimeout".
std::string textForm(const LinkSession::CloseReason& reason);

}  // namespace vellox::framing
