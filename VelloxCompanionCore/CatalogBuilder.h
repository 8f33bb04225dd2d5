#pragma once

#include "LinkFraming/AppIcon.h"
#include "VelloxCompanionCore/AppKeyAllowlist.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vellox::companion {

// Turns the app allowlist into the catalog the iPad shows as its row of app buttons, and answers
// the iPad's request for one app's icon. Icon pixels come from the caller's provider; an unusable
// answer only costs the app its icon. Pure functions.
struct CatalogBuilder {
    // Given a bundle id, a name and an edge in pixels: PNG bytes, or nothing.
    using IconProvider = std::function<std::optional<std::vector<uint8_t>>(
        std::string_view bundleID, std::string_view name, int edge)>;
    // Given an edge in pixels: PNG bytes, or nothing.
    using EdgeIconProvider = std::function<std::optional<std::vector<uint8_t>>(int edge)>;

    // Edges tried in this order; the first acceptable icon is used.
    static constexpr std::array<int, 4> iconSizes = {96, 80, 64, 48};

    // The encoded catalog of the normalized apps (at most 16) with their icons; nothing when the
    // catalog cannot be encoded.
    static std::optional<std::vector<uint8_t>> build(const std::vector<AppKey>& apps,
                                                     const IconProvider& icon);

    // The icon of one app; nothing for an invalid bundle id (the provider is not asked) or when
    // no edge gives an acceptable icon.
    static std::optional<framing::AppIcon> pickerIcon(std::string_view bundleID,
                                                      const EdgeIconProvider& icon);

    // 1 to 12,288 bytes of PNG whose sides are each 1 to 256 pixels.
    static bool isAcceptable(std::span<const uint8_t> png);
};

}  // namespace vellox::companion
