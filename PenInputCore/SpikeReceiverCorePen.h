/*
 * Turns pen packets and scroll gestures into posted events for the endpoint that holds the pen. A
 * handler decodes, checks the input switch and asks the arbiter; a sender that takes over goes
 * through startSession before its input reaches pen_ or scroll_. Checks that can refuse run ahead
 * of the takeover where possible, because a new session releases what the previous one held. The
 * arbiter is told of accepted input after the outcome is known. The two const methods at the end
 * answer in advance what a datagram would do, without counting or changing anything.
 */
#pragma once

// SpikeReceiverCore: pen packets and scroll gestures.
// SpikeReceiverCore.h declares the class and includes this file.
#include "PenInputCore/SpikeReceiverCore.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace vellox::probe {

// Clears the way for a sender the arbiter has just given the pen, so it is called after decide.
// The returned Release gathers the pen, key and scroll events let go on the way.
template <typename ID>
auto SpikeReceiverCore<ID>::startSession(const ID& sender, std::optional<ID> replacing)
    -> NewSession {
    Release release = pen_.releaseAll(sink());
    count(&Stats::posted, static_cast<int64_t>(release.posted.size()));
    // Keys the sender holds itself stay down across the takeover; those of another endpoint are
    // released.
    if (keysOwner_ && !(*keysOwner_ == sender) && keys_.holdsOutput()) {
        release.keys = keys_.releaseAll(sink());
        count(&Stats::posted, static_cast<int64_t>(release.keys.posted.size()));
        // If the release leaves something down, the old owner stays on record, so that tick or
        // endpointGone can still try to let it go.
        if (!keys_.holdsOutput()) keysOwner_.reset();
    }
    release.scrollEvents = endScroll();
    // Without this the sender's first gestures would be measured against the previous endpoint's
    // sequence numbers.
    scroll_.resetSequence();
    // A text the sender is having typed carries on; another endpoint's text is interrupted and
    // recorded for its owner.
    if (typingOwner_ && !(*typingOwner_ == sender)) interruptTyping();
    // The sender's sequence numbers start afresh, and it brings its own mapping.
    pen_.forgetSequence();
    // A sender that never sent a config passes an empty optional here.
    applyMapping(mappingConfig(sender));
    count(&Stats::sessions);
    return NewSession{std::move(replacing), std::move(release)};
}

template <typename ID>
std::optional<mapping::MapSize> SpikeReceiverCore<ID>::storedSurface(const ID& id) const {
    const framing::MappingConfig* config = lookup(mappings_, id);
    return config ? std::optional(config->surface()) : std::nullopt;
}

template <typename ID>
auto SpikeReceiverCore<ID>::handlePen(std::span<const uint8_t> bytes, const ID& from, uint64_t now)
    -> DatagramResult {
    const std::optional<SpikePacket> packet = SpikePacket::decodeOrNil(bytes);
    if (!packet) return ignore(IgnoreReason::malformed, &Stats::malformed);
    try {
        // Called for its exception alone, and the result is dropped. Values it rejects are refused
        // before the arbiter sees the packet, so they cannot start a session.
        SpikePenOutput::sample(*packet, pen_.display);
    } catch (const std::exception&) {
        return ignore(IgnoreReason::invalidSample, &Stats::malformed);
    }
    if (!inputEnabled_) {
        // touch is used to tell a tracked sender from an unknown one. decide is not reached while
        // input is paused, so a pen packet cannot take control then.
        if (arbiter_.touch(from, now)) {
            return ignore(IgnoreReason::inputPaused, &Stats::ignoredPaused);
        }
        return ignore(IgnoreReason::untracked, &Stats::malformed);
    }

    const typename Arbiter::PenDecision decision = arbiter_.decide(from, now);
    if (std::holds_alternative<typename Arbiter::Ignore>(decision)) {
        // decide has already touched the sender at now, so touching again only asks.
        if (arbiter_.touch(from, now)) {
            return ignore(IgnoreReason::otherController, &Stats::ignoredOtherController);
        }
        return ignore(IgnoreReason::untracked, &Stats::malformed);
    }
    // The session has to start before delivery. If the last sender had reached sequence 900 and
    // the new one begins at 1, its packet could be dropped as stale unless the old sequence is
    // forgotten first.
    std::optional<NewSession> newSession;
    if (const auto* start = std::get_if<typename Arbiter::NewSession>(&decision)) {
        newSession = startSession(from, start->replacing);
    }

    // A pen coming down ends a scroll, unless the packet is one the pen will drop as stale.
    if (packet->kind == SpikePacket::Kind::contact && scroll_.isActive() &&
        pen_.translator.isNewer(packet->sequence)) {
        endScroll();
    }

    SpikePenOutput::Outcome outcome = pen_.deliver(*packet, now, sink());
    // Delivered and failed posts are both accepted by the arbiter, since the packet itself was
    // good. Invalid and stale ones are not.
    if (const auto* delivered = std::get_if<SpikePenOutput::Delivered>(&outcome)) {
        arbiter_.accept(from, now);
        count(&Stats::posted, delivered->posted);
    } else if (auto* failed = std::get_if<SpikePenOutput::PostFailed>(&outcome)) {
        arbiter_.accept(from, now);
        count(&Stats::postFailures);
        count(&Stats::posted, static_cast<int64_t>(failed->release.posted.size()));
        // Whatever the keys were pressed for, nothing may stay stuck after a failed post.
        failed->release.keys = keys_.releaseAll(sink());
        count(&Stats::posted, static_cast<int64_t>(failed->release.keys.posted.size()));
        // Ownership is dropped once nothing is held; keys that could not be released keep their
        // owner.
        if (!keys_.holdsOutput()) keysOwner_.reset();
    } else if (std::holds_alternative<SpikePenOutput::Invalid>(outcome)) {
        count(&Stats::malformed);
    } else {
        count(&Stats::stale);
    }
    // The new session is returned whatever the outcome, so the caller learns what was released
    // even when the packet itself was stale.
    return Pen{std::move(outcome), std::move(newSession)};
}

template <typename ID>
auto SpikeReceiverCore<ID>::handleScroll(std::span<const uint8_t> bytes, const ID& from,
                                         uint64_t now) -> DatagramResult {
    using Phase = framing::ScrollGesture::Phase;
    const std::optional<framing::ScrollGesture> gesture = framing::ScrollGesture::decode(bytes);
    if (!gesture) return ignore(IgnoreReason::malformed, &Stats::malformed);
    if (!inputEnabled_) {
        if (arbiter_.touch(from, now)) {
            return ignore(IgnoreReason::inputPaused, &Stats::ignoredPaused);
        }
        return ignore(IgnoreReason::untracked, &Stats::malformed);
    }

    // Asks without deciding, so a gesture refused by the checks below does not take the pen from
    // its holder.
    const typename Arbiter::PenDecision lookahead = arbiter_.wouldDecide(from, now);
    if (std::holds_alternative<typename Arbiter::Ignore>(lookahead)) {
        if (isTracked(from)) {
            return ignore(IgnoreReason::otherController, &Stats::ignoredOtherController);
        }
        return ignore(IgnoreReason::untracked, &Stats::malformed);
    }
    const bool startsSession = std::holds_alternative<typename Arbiter::NewSession>(lookahead);
    // The refusal check is told whether a session would start, because startSession would reset
    // the scroll sequence first.
    if (auto refusal = scroll_.refusal(*gesture, startsSession, now)) {
        return ignore(ignoreReason(*refusal), &Stats::scrollsRefused);
    }
    const bool began = gesture->phase() == Phase::began;
    // Tried as if the session had already started. A gesture that would land nowhere is turned
    // away before anything is released for it.
    if (began && !scrollLanding(*gesture, startsSession)) {
        return ignore(IgnoreReason::scrollNowhere, &Stats::scrollsRefused);
    }
    // Uses the surface from the sender's own stored config, which may not be the mapping in force
    // yet.
    const std::optional<ScrollOutput::Scale> scale = scrollScale(storedSurface(from));
    if (!scale) return ignore(IgnoreReason::scrollNowhere, &Stats::scrollsRefused);

    std::optional<NewSession> newSession;
    // The real decision, taken once the checks above have passed.
    const typename Arbiter::PenDecision decision = arbiter_.decide(from, now);
    if (const auto* start = std::get_if<typename Arbiter::NewSession>(&decision)) {
        newSession = startSession(from, start->replacing);
    }
    // The new session may have moved the pen: land again as the sender that now holds it.
    std::optional<ScreenPoint> landing;
    if (began) landing = scrollLanding(*gesture, false);

    // landing is empty unless the gesture is a beginning.
    ScrollOutput::Outcome outcome = scroll_.handle(*gesture, landing, *scale, now, sink());
    if (const auto* posted = std::get_if<ScrollOutput::Posted>(&outcome)) {
        arbiter_.accept(from, now);
        count(&Stats::scrolls);
        count(&Stats::scrollEvents, posted->count);
        count(&Stats::posted, posted->count);
    } else if (const auto* failed = std::get_if<ScrollOutput::Failed>(&outcome)) {
        // The events counted in the failed outcome are still added to the posted total.
        arbiter_.accept(from, now);
        count(&Stats::postFailures);
        count(&Stats::scrollEvents, failed->count);
        count(&Stats::posted, failed->count);
    } else if (std::holds_alternative<ScrollOutput::Held>(outcome)) {
        // Held input counts as a scroll but adds no events.
        arbiter_.accept(from, now);
        count(&Stats::scrolls);
    } else {
        count(&Stats::scrollsRefused);
        const auto refusal = std::get<ScrollOutput::Refused>(outcome).refusal;
        // A refusal this late can follow a takeover, so the new session travels with it and its
        // release is not lost. The arbiter does not accept the gesture.
        return Ignored{ignoreReason(refusal), std::move(newSession)};
    }
    return Scroll{std::move(outcome), std::move(newSession)};
}

// Returns the packet if handlePen would get as far as delivering it as new. It repeats that
// method's checks through wouldDecide, so asking does not touch the sender.
template <typename ID>
std::optional<SpikePacket>
SpikeReceiverCore<ID>::acceptablePenPacket(std::span<const uint8_t> bytes, const ID& from,
                                           uint64_t now) const {
    std::optional<SpikePacket> packet = SpikePacket::decodeOrNil(bytes);
    if (!packet || !inputEnabled_) return std::nullopt;
    try {
        SpikePenOutput::sample(*packet, pen_.display);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const typename Arbiter::PenDecision decision = arbiter_.wouldDecide(from, now);
    // No sequence check here, because a new session forgets the old numbers. A continuing sender,
    // below, must be newer than its last packet.
    if (std::holds_alternative<typename Arbiter::NewSession>(decision)) return packet;
    if (std::holds_alternative<typename Arbiter::Deliver>(decision) &&
        pen_.translator.isNewer(packet->sequence)) {
        return packet;
    }
    return std::nullopt;
}

// Gives the point where a beginning gesture would land, and nothing for other phases or refused
// gestures. The scale that handleScroll also needs is not checked, so a location does not
// guarantee that the scroll will be posted.
template <typename ID>
std::optional<ScreenPoint>
SpikeReceiverCore<ID>::scrollBeginLocation(std::span<const uint8_t> bytes, const ID& from,
                                           uint64_t now) const {
    if (!inputEnabled_) return std::nullopt;
    const std::optional<framing::ScrollGesture> gesture = framing::ScrollGesture::decode(bytes);
    if (!gesture || gesture->phase() != framing::ScrollGesture::Phase::began) return std::nullopt;
    const typename Arbiter::PenDecision decision = arbiter_.wouldDecide(from, now);
    if (std::holds_alternative<typename Arbiter::Ignore>(decision)) return std::nullopt;
    const bool startsSession = std::holds_alternative<typename Arbiter::NewSession>(decision);
    if (scroll_.refusal(*gesture, startsSession, now)) return std::nullopt;
    return scrollLanding(*gesture, startsSession);
}

}  // namespace vellox::probe
