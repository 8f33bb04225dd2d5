#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string_view>

// The fixed-point forms in which continuous pen measures travel, so that a sample has exactly one
// wire form and both peers agree bit for bit. Each is its stored integer, little-endian, on the
// wire. The validating constructors throw WireError valueOutOfRange with the caller's field name
// for NaN, infinities and out-of-range input, and round to nearest with ties away from zero.
namespace vellox::protocol {

// A fraction 0...1 in 16 bits; both ends exact (raw 65535 is 1.0).
struct UnitValue16 {
    uint16_t raw = 0;

    static constexpr double scale = 65535.0;
    static constexpr UnitValue16 zero() { return {0}; }
    static constexpr UnitValue16 fullScale() { return {65535}; }

    // Accepts finite 0 <= v <= 1 (negative zero too).
    static UnitValue16 fromFraction(double v, std::string_view field);
    double fraction() const { return raw / scale; }

    auto operator<=>(const UnitValue16&) const = default;
};

// A fraction 0...1 in 32 bits; both ends exact (raw 4294967295 is 1.0).
struct UnitValue32 {
    uint32_t raw = 0;

    static constexpr double scale = 4294967295.0;
    static constexpr UnitValue32 zero() { return {0}; }
    static constexpr UnitValue32 fullScale() { return {4294967295u}; }

    // Accepts finite 0 <= v <= 1 (negative zero too).
    static UnitValue32 fromFraction(double v, std::string_view field);
    double fraction() const { return raw / scale; }

    auto operator<=>(const UnitValue32&) const = default;
};

// The pen's altitude, 0 (flat) ... pi/2 (upright), in 16 bits of a quarter turn.
struct Altitude16 {
    uint16_t raw = 0;

    static constexpr double minRadians = 0.0;
    static constexpr double maxRadians = std::numbers::pi / 2;
    // Absorbs rounding in the sender's trigonometry on both sides of the range.
    static constexpr double toleranceRadians = 0.000001;

    // Accepts finite -1e-6 <= x <= pi/2 + 1e-6; the band outside 0...pi/2 stores the nearer end.
    static Altitude16 fromRadians(double x, std::string_view field);
    double radians() const { return raw / UnitValue16::scale * maxRadians; }

    // Angles have no order.
    bool operator==(const Altitude16&) const = default;
};

// An angle modulo one full turn in 16 bits: 65536 steps per turn, so raw 65535 is just short of
// 2 pi and 0 and one turn coincide.
struct Turn16 {
    uint16_t raw = 0;

    // 32 full turns either way keeps the intermediate value far inside 64 bits.
    static constexpr double maxMagnitudeRadians = 64 * std::numbers::pi;

    // Accepts finite |x| <= 64 pi; keeps only the angle modulo one turn.
    static Turn16 fromRadians(double x, std::string_view field);
    double radians() const { return raw * (1.0 / 65536.0) * (2 * std::numbers::pi); }
    double degrees() const { return raw * (1.0 / 65536.0) * 360.0; }

    // Angles that wrap have no order.
    bool operator==(const Turn16&) const = default;
};

// Nanoseconds of a monotonic clock; which clock is the producer's business (see ClockDomain).
struct MonotonicInstant {
    uint64_t nanoseconds = 0;

    static constexpr MonotonicInstant zero() { return {0}; }

    auto operator<=>(const MonotonicInstant&) const = default;
};

}  // namespace vellox::protocol

template <> struct std::hash<vellox::protocol::UnitValue16> {
    std::size_t operator()(const vellox::protocol::UnitValue16& v) const noexcept {
        return std::hash<uint16_t>{}(v.raw);
    }
};
template <> struct std::hash<vellox::protocol::UnitValue32> {
    std::size_t operator()(const vellox::protocol::UnitValue32& v) const noexcept {
        return std::hash<uint32_t>{}(v.raw);
    }
};
template <> struct std::hash<vellox::protocol::Altitude16> {
    std::size_t operator()(const vellox::protocol::Altitude16& v) const noexcept {
        return std::hash<uint16_t>{}(v.raw);
    }
};
template <> struct std::hash<vellox::protocol::Turn16> {
    std::size_t operator()(const vellox::protocol::Turn16& v) const noexcept {
        return std::hash<uint16_t>{}(v.raw);
    }
};
template <> struct std::hash<vellox::protocol::MonotonicInstant> {
    std::size_t operator()(const vellox::protocol::MonotonicInstant& v) const noexcept {
        return std::hash<uint64_t>{}(v.nanoseconds);
    }
};
