/*
 * Tracks whether the chain of predicted frames is unbroken and turns breaks into keyframe
 * requests. Frames go through decide, while losses and decoder errors come in through their own
 * methods; all of them share one request time.
 */
#include "DisplayCore/DecodeChain.h"

namespace vellox::display {

DecodeChain::Decision DecodeChain::decide(uint32_t frameID, bool isKeyframe, uint64_t now) {
    if (isKeyframe) {
        awaitingKeyframe_ = false;
        lastDecoded_ = frameID;
        return Decode{};
    }
    // Unsigned arithmetic wraps, so frame 0 follows frame 4,294,967,295.
    const bool next = lastDecoded_ && frameID == static_cast<uint32_t>(*lastDecoded_ + 1);
    if (next && !awaitingKeyframe_) {
        lastDecoded_ = frameID;
        return Decode{};
    }
    // lastDecoded_ stays at the last good frame, so later predicted frames are discarded too until
    // a keyframe restarts the chain.
    if (!next) awaitingKeyframe_ = true;
    ++discarded_;
    return Discard{requestKeyframe(KeyframeRequest::Reason::frameLost, now)};
}

std::optional<KeyframeRequest> DecodeChain::requestKeyframe(KeyframeRequest::Reason reason,
                                                            uint64_t now) {
    // A clock that appears to run backwards does not hold requests back.
    if (lastRequestAt_ && now >= *lastRequestAt_ && now - *lastRequestAt_ < minRequestInterval)
        return std::nullopt;
    lastRequestAt_ = now;
    ++requestsSent_;
    return KeyframeRequest{reason, lastDecoded_.value_or(0)};
}

KeyframeRequest DecodeChain::streamStarted(uint64_t now) {
    lastDecoded_.reset();
    awaitingKeyframe_ = true;
    // Sent regardless of the throttle, but it still starts the interval for later requests.
    lastRequestAt_ = now;
    ++requestsSent_;
    return KeyframeRequest{KeyframeRequest::Reason::streamStart, 0};
}

std::optional<KeyframeRequest> DecodeChain::frameLost(uint64_t now) {
    return requestKeyframe(KeyframeRequest::Reason::frameLost, now);
}

std::optional<KeyframeRequest> DecodeChain::decodeFailed(uint64_t now) {
    awaitingKeyframe_ = true;
    return requestKeyframe(KeyframeRequest::Reason::decoderError, now);
}

}  // namespace vellox::display
