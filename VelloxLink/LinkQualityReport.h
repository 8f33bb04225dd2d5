#pragma once

#include "LinkFraming/LinkMagic.h"
#include "VelloxLink/LinkQuality.h"
#include "VelloxLink/PenSmoothing.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vellox::link {

// The flag of each cause kind in the report's cause byte.
constexpr uint8_t reportBit(LinkCause::Kind kind) {
    switch (kind) {
    case LinkCause::Kind::noSharedNetwork: return 0x10;
    case LinkCause::Kind::periodicStalls: return 0x01;
    case LinkCause::Kind::weakLink: return 0x08;
    case LinkCause::Kind::highLoss: return 0x02;
    case LinkCause::Kind::highDelay: return 0x04;
    }
    return 0;
}

// One graded Wi-Fi reading, and optionally the Mac's playout smoothing, sent to the iPad as the
// link message VLXG inside a command record so it can show the same grade and causes. Version 1
// (24 bytes) has no playout, version 2 (26 bytes) has it. The writer only returns bytes that its
// own strict reader turns back into an equal report; neither ever throws.
struct LinkQualityReport {
    struct Playout {
        PenSmoothing smoothing = PenSmoothing::automatic;
        std::optional<int> addedMs;  // delay the playout buffer adds, 0 ... 60; absent when unknown

        bool operator==(const Playout&) const = default;
    };

    static constexpr uint32_t magic = framing::LinkMagics::linkQualityReport;
    static constexpr uint8_t plainVersion = 1;
    static constexpr std::size_t plainLength = 24;
    static constexpr uint8_t playoutVersion = 2;
    static constexpr std::size_t playoutLength = 26;
    // The least negotiated link version that carries the report.
    static constexpr uint8_t leastLinkVersion = 5;

    LinkQualityReading reading;
    std::optional<Playout> playout;

    // Nothing for a cable reading, or when the format cannot carry the report exactly.
    static std::optional<std::vector<uint8_t>> encode(const LinkQualityReport& report);
    // Nothing unless the bytes are exactly one well-formed report.
    static std::optional<LinkQualityReport> decode(std::span<const uint8_t> bytes);
    static bool matches(std::span<const uint8_t> bytes) {
        return framing::hasLinkMagic(bytes, magic);
    }
    static bool isSupported(std::optional<uint8_t> negotiatedVersion) {
        return negotiatedVersion && *negotiatedVersion >= leastLinkVersion;
    }

    bool operator==(const LinkQualityReport&) const = default;
};

}  // namespace vellox::link
