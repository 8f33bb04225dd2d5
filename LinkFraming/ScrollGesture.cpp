/*
 * Builds, encodes and decodes one scroll step as a fixed 36-byte message. The constructor makes
 * numbers fit by clamping them, while decode tests them first and refuses, so the constructor it
 * finally calls finds nothing left to change.
 */
#include "LinkFraming/ScrollGesture.h"

#include <algorithm>
#include <cmath>

#include "LinkFraming/LinkBytes.h"

namespace vellox::framing {

namespace {

// Clamping before narrowing gives the same result as narrowing first (the bounds are exact
// floats) and keeps huge doubles from overflowing the conversion.
float clampedFloat(double value, double lower, double upper) {
    // This has to come before the clamp: NaN compares false with both bounds, so std::clamp would
    // hand it back. An infinity also becomes 0 here, not the nearer bound.
    if (!std::isfinite(value)) value = 0;
    return static_cast<float>(std::clamp(value, lower, upper));
}

}  // namespace

std::optional<ScrollGesture::Phase> ScrollGesture::phaseFromRaw(uint8_t raw) {
    if (raw >= 1 && raw <= 4) return static_cast<Phase>(raw);
    return std::nullopt;
}

ScrollGesture::ScrollGesture(Phase phase, uint16_t gesture, uint32_t sequence, double dx, double dy,
                             double vx, double vy, double x, double y)
    : phase_(phase), gesture_(gesture), sequence_(sequence),
      dx_(clampedFloat(dx, -maxMovement, maxMovement)),
      dy_(clampedFloat(dy, -maxMovement, maxMovement)),
      vx_(phase == Phase::ended ? clampedFloat(vx, -maxVelocity, maxVelocity) : 0),
      vy_(phase == Phase::ended ? clampedFloat(vy, -maxVelocity, maxVelocity) : 0),
      x_(clampedFloat(x, 0, 1)), y_(clampedFloat(y, 0, 1)) {}

std::vector<uint8_t> ScrollGesture::encode() const {
    std::vector<uint8_t> out;
    out.reserve(byteCount);
    appendLinkMagic(out, magic);
    out.push_back(version);
    out.push_back(static_cast<uint8_t>(phase_));
    bytes::appendU16(out, gesture_);
    bytes::appendU32(out, sequence_);
    // The order must match the names decode unpacks its six floats into.
    for (float v : {dx_, dy_, vx_, vy_, x_, y_})
        bytes::appendF32(out, v);
    return out;
}

std::optional<ScrollGesture> ScrollGesture::decode(std::span<const uint8_t> data) {
    if (data.size() != byteCount) return std::nullopt;
    if (!hasLinkHeader(data, magic, version)) return std::nullopt;
    auto phase = phaseFromRaw(data[5]);
    if (!phase) return std::nullopt;
    std::array<float, 6> f{};
    for (std::size_t i = 0; i < f.size(); ++i) {
        // The floats follow 12 bytes of header, gesture and sequence; the last one starts at 12 +
        // 4 * 5 = 32 and ends the 36 bytes.
        f[i] = bytes::readF32(data, 12 + 4 * i);
        if (!std::isfinite(f[i])) return std::nullopt;
    }
    auto [dx, dy, vx, vy, x, y] = f;
    if (std::fabs(dx) > maxMovement || std::fabs(dy) > maxMovement) return std::nullopt;
    if (std::fabs(vx) > maxVelocity || std::fabs(vy) > maxVelocity) return std::nullopt;
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return std::nullopt;
    // The constructor would silently zero such a velocity, so it has to be refused here. A
    // velocity of -0 passes because it equals 0.
    if (*phase != Phase::ended && (vx != 0 || vy != 0)) return std::nullopt;
    return ScrollGesture(*phase, bytes::readU16(data, 6), bytes::readU32(data, 8), dx, dy, vx, vy,
                         x, y);
}

}  // namespace vellox::framing
