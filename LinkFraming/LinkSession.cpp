#include "LinkFraming/LinkSession.h"

#include <algorithm>

namespace vellox::framing {

LinkSession::LinkSession(LinkHello::Role local, std::optional<uint64_t> silenceTimeout,
                         uint64_t now)
    : local_(local), silenceTimeout(silenceTimeout), phase_(AwaitingHello{}), startedAt_(now),
      lastHeard_(now) {}

std::vector<uint8_t> LinkSession::helloFrame() const {
    auto hello = LinkHello{local_, LinkHello::currentVersion}.encode();
    return *LinkFrame::wrap(hello);
}

std::vector<LinkSession::Event> LinkSession::receive(std::span<const uint8_t> bytes, uint64_t now) {
    std::vector<Event> events;
    if (std::holds_alternative<Closed>(phase_)) return events;
    auto payloads = decoder_.push(bytes);
    for (const auto& payload : payloads) {
        heard(now);
        if (auto event = handleFrame(payload)) {
            bool closes = std::holds_alternative<Closed>(*event);
            events.push_back(std::move(*event));
            if (closes) return events;
        }
    }
    if (const auto& failure = decoder_.failure()) events.push_back(close(Framing{*failure}));
    return events;
}

std::optional<LinkSession::Event> LinkSession::handleFrame(std::span<const uint8_t> payload) {
    if (std::holds_alternative<AwaitingHello>(phase_)) {
        std::optional<LinkHello> hello;
        if (LinkHello::matches(payload)) hello = LinkHello::decode(payload);
        if (!hello) return close(NotHello{});
        if (hello->role == local_) return close(WrongRole{});
        if (hello->version != LinkHello::currentVersion) {
            return close(VersionMismatch{hello->version});
        }
        phase_ = Open{};
        return Opened{};
    }
    if (std::holds_alternative<Open>(phase_)) {
        if (LinkHello::matches(payload)) return close(DuplicateHello{});
        auto keepalive = LinkKeepalive::bytes();
        if (std::ranges::equal(payload, keepalive)) return std::nullopt;
        return Payload{std::vector<uint8_t>(payload.begin(), payload.end())};
    }
    return std::nullopt;
}

LinkSession::Event LinkSession::close(CloseReason reason) {
    phase_ = Closed{reason};
    return Closed{std::move(reason)};
}

std::optional<LinkSession::CloseReason> LinkSession::tick(uint64_t now) {
    if (std::holds_alternative<AwaitingHello>(phase_)) {
        uint64_t elapsed = now > startedAt_ ? now - startedAt_ : 0;
        if (elapsed < helloTimeoutNanos) return std::nullopt;
        phase_ = Closed{HelloTimeout{}};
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

} // namespace vellox::framing
