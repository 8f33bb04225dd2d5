#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "DisplayCore/VideoMessage.h"

namespace vellox::display {

// Decides whether an assembled frame may go to the decoder. A predicted frame decodes only when
// every frame since the last keyframe did; after any loss frames are discarded until a keyframe,
// and keyframes are asked of the Mac at most twice a second.
class DecodeChain {
public:
    static constexpr uint64_t minRequestInterval = 500'000'000;

    struct Discard {
        std::optional<KeyframeRequest> request;  // to send, when the throttle allows one
        bool operator==(const Discard&) const = default;
    };
    struct Decode {
        bool operator==(const Decode&) const = default;
    };
    using Decision = std::variant<Discard, Decode>;

    Decision decide(uint32_t frameID, bool isKeyframe, uint64_t now);
    // A new stream: everything waits for its first keyframe. Never throttled.
    KeyframeRequest streamStarted(uint64_t now);
    // A frame went missing before assembly; the chain breaks at the next frame anyway.
    std::optional<KeyframeRequest> frameLost(uint64_t now);
    std::optional<KeyframeRequest> decodeFailed(uint64_t now);
    // The shared throttle: nothing within minRequestInterval of the last request.
    std::optional<KeyframeRequest> requestKeyframe(KeyframeRequest::Reason reason, uint64_t now);

    std::optional<uint32_t> lastDecoded() const { return lastDecoded_; }
    bool awaitingKeyframe() const { return awaitingKeyframe_; }
    std::optional<uint64_t> lastRequestAt() const { return lastRequestAt_; }
    int64_t requestsSent() const { return requestsSent_; }
    int64_t discarded() const { return discarded_; }

private:
    std::optional<uint32_t> lastDecoded_;
    bool awaitingKeyframe_ = false;
    std::optional<uint64_t> lastRequestAt_;
    int64_t requestsSent_ = 0;
    int64_t discarded_ = 0;
};

}  // namespace vellox::display
