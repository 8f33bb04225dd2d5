/*
 * Runs the life of one link as a state machine: awaiting the hello, open, closed. Incoming bytes
 * go through the decoder, and each whole frame that comes before a close refreshes lastHeard_ and
 * is then either handed up as data or judged by handleFrame, which opens or closes the session.
 * Time-outs come only from tick, so the owner must keep calling it. Nothing leaves the closed
 * phase.
 */
#include "LinkFraming/LinkSession.h"

#include <algorithm>

namespace vellox::framing {

LinkSession::LinkSession(LinkHello::Role local, std::optional<uint64_t> silenceTimeout,
                         uint64_t now)
    : local_(local), silenceTimeout(silenceTimeout), phase_(AwaitingHello{}), startedAt_(now),
      lastHeard_(now) {}

std::vector<uint8_t> LinkSession::helloFrame() const {
    auto hello = LinkHello{local_, LinkHello::currentVersion}.encode();
    // The dereference holds because a hello is 8 bytes, within the 1 to 288 that wrap accepts.
    return *LinkFrame::wrap(hello);
}

std::vector<LinkSession::Event> LinkSession::receive(std::span<const uint8_t> bytes, uint64_t now) {
    std::vector<Event> events;
    receive(
        bytes, now,
        [&events](std::span<const uint8_t> payload) {
            events.emplace_back(std::in_place_type<Payload>,
                                Payload{std::vector<uint8_t>(payload.begin(), payload.end())});
        },
        [&events](Event event) { events.push_back(std::move(event)); });
    return events;
}

void LinkSession::receive(std::span<const uint8_t> bytes, uint64_t now,
                          const PayloadHandler& onPayload, const EventHandler& onEvent) {
    if (std::holds_alternative<Closed>(phase_)) return;
    // One pointer for the decoder's handler, so that it fits in the handler without allocating.
    struct Call {
        LinkSession& session;
        uint64_t now;
        const PayloadHandler& onPayload;
        const EventHandler& onEvent;
    } call{*this, now, onPayload, onEvent};
    decoder_.push(bytes, [&call](std::span<const uint8_t> payload) {
        LinkSession& session = call.session;
        // Frames after a close in the same bytes are dropped.
        if (std::holds_alternative<Closed>(session.phase_)) return;
        // Runs before the frame is sorted, so keepalives count as a sign of life too. Bytes of an
        // unfinished frame do not reach this point and leave the silence timer running.
        session.heard(call.now);
        if (session.isData(payload)) {
            call.onPayload(payload);
        } else if (auto event = session.handleFrame(payload)) {
            call.onEvent(std::move(*event));
        }
    });
    // A frame may have closed the session during the push. Its reason stands, and a framing
    // failure in the same bytes is not reported as a second close.
    if (std::holds_alternative<Closed>(phase_)) return;
    if (const auto& failure = decoder_.failure()) onEvent(close(Framing{*failure}));
}

bool LinkSession::isData(std::span<const uint8_t> payload) const {
    // Before the session opens nothing is data. Afterwards a payload that merely starts with the
    // hello magic is held back, whatever its length, while a keepalive must match in full: its 4
    // bytes plus one more are data.
    return std::holds_alternative<Open>(phase_) && !LinkHello::matches(payload) &&
           !std::ranges::equal(payload, LinkKeepalive::bytes());
}

std::optional<LinkSession::Event> LinkSession::handleFrame(std::span<const uint8_t> payload) {
    if (std::holds_alternative<AwaitingHello>(phase_)) {
        std::optional<LinkHello> hello;
        if (LinkHello::matches(payload)) hello = LinkHello::decode(payload);
        // A payload with the right magic but a wrong size, role byte or reserved byte is also
        // reported as NotHello.
        if (!hello) return close(NotHello{});
        // Role before version: a peer with both wrong is reported as WrongRole.
        if (hello->role == local_) return close(WrongRole{});
        if (hello->version != LinkHello::currentVersion) {
            return close(VersionMismatch{hello->version});
        }
        phase_ = Open{};
        return Opened{};
    }
    if (std::holds_alternative<Open>(phase_)) {
        // A keepalive is swallowed; data never comes here.
        if (LinkHello::matches(payload)) return close(DuplicateHello{});
    }
    return std::nullopt;
}

LinkSession::Event LinkSession::close(CloseReason reason) {
    phase_ = Closed{reason};
    return Closed{std::move(reason)};
}

std::optional<LinkSession::CloseReason> LinkSession::tick(uint64_t now) {
    if (std::holds_alternative<AwaitingHello>(phase_)) {
        // A now before the start counts as 0, where the unsigned subtraction would wrap to a huge
        // value and close at once. Started at 5 s, the session still waits just before 7 s and
        // closes at exactly 7 s.
        uint64_t elapsed = now > startedAt_ ? now - startedAt_ : 0;
        if (elapsed < helloTimeoutNanos) return std::nullopt;
        phase_ = Closed{HelloTimeout{}};
        // The return value is the only notice: no event is sent, and the next tick returns nothing
        // since the phase is closed.
        return HelloTimeout{};
    }
    if (std::holds_alternative<Open>(phase_)) {
        if (!silenceTimeout) return std::nullopt;
        uint64_t elapsed = now > lastHeard_ ? now - lastHeard_ : 0;
        if (elapsed < *silenceTimeout) return std::nullopt;
        phase_ = Closed{Silent{}};
        return Silent{};
    }
    return std::nullopt;
}

void LinkSession::heard(uint64_t now) {
    lastHeard_ = std::max(lastHeard_, now);
}

std::string textForm(const LinkSession::CloseReason& reason) {
    struct Visitor {
        std::string operator()(const LinkSession::VersionMismatch& r) const {
            return "versionMismatch(peer: " + std::to_string(r.peer) + ")";
        }
        std::string operator()(const LinkSession::Framing& r) const {
            return "framing(" + textForm(r.failure) + ")";
        }
        std::string operator()(const LinkSession::NotHello&) const { return "notHello"; }
        std::string operator()(const LinkSession::WrongRole&) const { return "wrongRole"; }
        std::string operator()(const LinkSession::DuplicateHello&) const {
            return "duplicateHello";
        }
        std::string operator()(const LinkSession::HelloTimeout&) const { return "helloTimeout"; }
        std::string operator()(const LinkSession::Silent&) const { return "silent"; }
    };
    return std::visit(Visitor{}, reason);
}

}  // namespace vellox::framing
