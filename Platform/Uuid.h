#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::platform {

// A 128-bit universally unique identifier, its bytes in the order of the canonical text form.
struct Uuid {
    std::array<uint8_t, 16> bytes{};

    // A fresh random (version 4) identifier from the system's random source. Never all zero.
    static Uuid random();

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F": upper-case hexadecimal in 8-4-4-4-12 groups.
    std::string string() const;
    // The canonical 8-4-4-4-12 text form, either case; nothing for anything else.
    static std::optional<Uuid> parse(std::string_view text);

    auto operator<=>(const Uuid&) const = default;
};

}  // namespace vellox::platform
