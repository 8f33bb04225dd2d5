#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The link protocol's named constants, its version ladder and two small rules of the iPad side.
// Everything here is a constant or a pure function.
namespace vellox::link {

// A closed range of link protocol versions, lowest first. Encoders refuse a range whose lowest
// version is 0 or above its highest; decoders refuse such bytes.
struct VersionRange {
    uint8_t lowerBound = 1;
    uint8_t upperBound = 1;

    bool contains(uint8_t version) const { return version >= lowerBound && version <= upperBound; }
    bool isValid() const { return lowerBound != 0 && lowerBound <= upperBound; }
    bool operator==(const VersionRange&) const = default;
};

namespace LinkProtocol {

inline constexpr std::string_view alpn = "vellox/1";
inline constexpr std::string_view serviceType = "_vellox._udp";
// The versions this build speaks; each includes everything below it.
inline constexpr VersionRange versions{1, 7};
inline constexpr uint8_t pairingVersion = 2;
inline constexpr uint8_t penTransitionVersion = 3;
inline constexpr uint8_t datagramHistoryVersion = 4;
inline constexpr uint8_t qualityReportVersion = 5;
inline constexpr uint8_t linkPreferencesVersion = 6;
inline constexpr uint8_t allowVersion = 7;
inline constexpr uint16_t maxDatagramPayload = 1200;
inline constexpr uint64_t pingIntervalNanos = 1'000'000'000;
inline constexpr uint64_t handshakeTimeoutNanos = 5'000'000'000;
inline constexpr uint64_t controlTimeoutNanos = 5'000'000'000;
inline constexpr uint64_t clientControlTimeoutNanos = 3'000'000'000;
inline constexpr uint64_t pathProbeNanos = 2'000'000'000;
inline constexpr uint64_t pathReportNanos = 2'000'000'000;
inline constexpr uint32_t idleTimeoutMillis = 10'000;

}  // namespace LinkProtocol

// How long the iPad side waits for a connection: never longer than 5 s.
namespace DialTimeout {

inline constexpr uint64_t defaultLimitNanos = 5'000'000'000;

// True once elapsed reaches the limit: 5 s, or the requested limit when that is shorter.
constexpr bool expired(uint64_t elapsed, std::optional<uint64_t> requested = std::nullopt) {
    uint64_t limit = defaultLimitNanos;
    if (requested && *requested < limit) limit = *requested;
    return elapsed >= limit;
}

}  // namespace DialTimeout

// The iPad app's choice of route; the Mac only carries it.
namespace ConnectWithPolicy {

enum class Choice : uint8_t { auto_ = 0, wifi = 1, direct = 2 };

constexpr bool isDirect(Choice choice) {
    return choice == Choice::direct;
}

// True for direct; for auto and wifi nothing when the flag is set, false when it is clear.
constexpr std::optional<bool> peerToPeerRule(Choice choice, bool flag) {
    if (choice == Choice::direct) return true;
    if (flag) return std::nullopt;
    return false;
}

}  // namespace ConnectWithPolicy

}  // namespace vellox::link
