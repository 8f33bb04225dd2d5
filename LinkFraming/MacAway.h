#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "LinkFraming/LinkHash.h"
#include "LinkFraming/LinkMagic.h"

namespace vellox::framing {

// The iPad asks to be told when the Mac goes away from the user. Carries only its header.
struct MacAwayWatch {
    static constexpr uint32_t magic = LinkMagics::macAwayWatch;
    static constexpr uint8_t version = 1;
    static constexpr std::size_t byteCount = 6;

    std::vector<uint8_t> encode() const;
    static bool matches(std::span<const uint8_t> bytes) { return hasLinkMagic(bytes, magic); }
    static std::optional<MacAwayWatch> decode(std::span<const uint8_t> bytes);

    bool operator==(const MacAwayWatch&) const = default;
};

// The Mac tells a watching iPad why it went away, so the iPad can explain the quiet link.
struct MacAway {
    enum class Reason : uint8_t { locked = 1, asleep = 2, switchedAway = 3 };
    static constexpr std::array<Reason, 3> allReasons = {Reason::locked, Reason::asleep,
                                                         Reason::switchedAway};
    static std::optional<Reason> reasonFromRaw(uint8_t raw);
    // "locked", "asleep", "switchedAway": the reason as log lines name it.
    static std::string_view reasonName(Reason reason);

    Reason reason = Reason::locked;

    static constexpr uint32_t magic = LinkMagics::macAway;
    static constexpr uint8_t version = 1;
    static constexpr std::size_t byteCount = 7;

    std::vector<uint8_t> encode() const;
    static bool matches(std::span<const uint8_t> bytes) { return hasLinkMagic(bytes, magic); }
    static std::optional<MacAway> decode(std::span<const uint8_t> bytes);

    bool operator==(const MacAway&) const = default;
};

}  // namespace vellox::framing

template <> struct std::hash<vellox::framing::MacAwayWatch> {
    std::size_t operator()(const vellox::framing::MacAwayWatch&) const noexcept { return 0; }
};

template <> struct std::hash<vellox::framing::MacAway> {
    std::size_t operator()(const vellox::framing::MacAway& away) const noexcept {
        return std::hash<uint8_t>{}(static_cast<uint8_t>(away.reason));
    }
};
