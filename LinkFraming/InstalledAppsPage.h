#pragma once

#include "LinkFraming/InstalledAppList.h"
#include "LinkFraming/LinkMagic.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vellox::framing {

// One page of the installed-app list. Every page of a list carries the list's revision, the page
// count and the number of apps in the whole list, so the iPad can tell lists apart and check
// that it got everything.
//
// magic, version 1, apps in this page (1 byte), revision, index, count, total (little-endian),
// then per app: bundle-id length (1 byte), bundle id, name length (1 byte), name.
struct InstalledAppsPage {
    uint32_t revision = 0;
    uint16_t index = 0;
    uint16_t count = 0;
    uint16_t total = 0;
    std::vector<InstalledAppList::App> apps;

    static constexpr uint32_t magic = LinkMagics::installedAppsPage;
    static constexpr uint8_t version = 1;
    static constexpr std::size_t headerBytes = 16;
    static constexpr std::size_t maxMessageBytes = 256;
    static constexpr std::size_t maxAppsPerPage = 255;
    static constexpr uint16_t maxApps = 1000;
    static constexpr uint16_t maxPages = 1000;

    static bool matches(std::span<const uint8_t> bytes);
    // Nothing unless the bytes are exactly one well-formed page; never throws.
    static std::optional<InstalledAppsPage> decode(std::span<const uint8_t> bytes);
    // Writes at most the first 255 apps, the most the page's count byte can announce.
    std::vector<uint8_t> encode() const;

    bool operator==(const InstalledAppsPage&) const = default;
};

}  // namespace vellox::framing
