#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::framing {

// A Mac app's icon as the iPad's app picker shows it: a small PNG named by the app's bundle id.
// Its byte form, the icon body, is what travels in AppIconChunk messages:
// version 1, bundle-id length (1 byte), bundle id, PNG length (2 bytes, little-endian), PNG.
struct AppIcon {
    std::string bundleID;
    std::vector<uint8_t> png;

    static constexpr uint8_t bodyVersion = 1;
    static constexpr std::size_t maxPNGBytes = 12288;
    static constexpr uint32_t maxSide = 256;  // pixels, either side
    static constexpr std::size_t minBodyBytes = 4;
    static constexpr std::size_t maxBodyBytes = 1 + 1 + 128 + 2 + maxPNGBytes;  // 12420

    // The icon body, or nothing for an invalid bundle id, an empty or too large PNG, or a PNG
    // whose header is unreadable or names a side of 0 or above 256.
    static std::optional<std::vector<uint8_t>> body(std::string_view bundleID,
                                                    std::span<const uint8_t> png);

    // Reads an icon body; nothing when any of its rules fails or a byte is left over.
    static std::optional<AppIcon> fromBody(std::span<const uint8_t> body);

    // True for a PNG an icon may carry: 1...12288 bytes with a readable header of sides 1...256.
    static bool isAcceptablePNG(std::span<const uint8_t> png);

    bool operator==(const AppIcon&) const = default;
};

}  // namespace vellox::framing
