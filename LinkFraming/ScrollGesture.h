#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "LinkFraming/LinkHash.h"
#include "LinkFraming/LinkMagic.h"

namespace vellox::framing {

// One step of a two-finger scroll on the iPad: phase, gesture number, place in the stream,
// normalised movement, lift-off velocity (only when the gesture ends) and finger position on the
// surface. Values are always finite, single precision and within range.
class ScrollGesture {
public:
    enum class Phase : uint8_t { began = 1, changed = 2, ended = 3, cancelled = 4 };
    static constexpr std::array<Phase, 4> allPhases = {Phase::began, Phase::changed, Phase::ended,
                                                       Phase::cancelled};
    static std::optional<Phase> phaseFromRaw(uint8_t raw);

    static constexpr uint32_t magic = LinkMagics::scrollGesture;
    static constexpr uint8_t version = 1;
    static constexpr std::size_t byteCount = 36;
    static constexpr float maxMovement = 1;
    static constexpr float maxVelocity = 64;

    // Never fails: a non-finite number becomes 0, then each is rounded to single precision and
    // clamped (movement to -1...1, velocity to -64...64 and only when ended, else 0, position to
    // 0...1).
    ScrollGesture(Phase phase, uint16_t gesture, uint32_t sequence, double dx, double dy, double vx,
                  double vy, double x, double y);

    Phase phase() const { return phase_; }
    uint16_t gesture() const { return gesture_; }
    uint32_t sequence() const { return sequence_; }
    float dx() const { return dx_; }
    float dy() const { return dy_; }
    float vx() const { return vx_; }
    float vy() const { return vy_; }
    float x() const { return x_; }
    float y() const { return y_; }

    std::vector<uint8_t> encode() const;
    static bool matches(std::span<const uint8_t> bytes) { return hasLinkMagic(bytes, magic); }
    // Refuses (never clamps) out-of-range or non-finite numbers, and a velocity on a step that
    // does not end the gesture.
    static std::optional<ScrollGesture> decode(std::span<const uint8_t> bytes);

    // Floats compare as floats: 0 equals -0.
    bool operator==(const ScrollGesture&) const = default;

private:
    Phase phase_;
    uint16_t gesture_;
    uint32_t sequence_;
    float dx_, dy_, vx_, vy_, x_, y_;
};

}  // namespace vellox::framing

template <> struct std::hash<vellox::framing::ScrollGesture> {
    std::size_t operator()(const vellox::framing::ScrollGesture& g) const noexcept {
        vellox::framing::LinkHasher h;
        h.feed(static_cast<uint8_t>(g.phase()));
        h.feed(g.gesture());
        h.feed(g.sequence());
        for (float f : {g.dx(), g.dy(), g.vx(), g.vy(), g.x(), g.y()})
            h.feedFloat(f);
        return h.value();
    }
};
