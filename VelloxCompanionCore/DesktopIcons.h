#pragma once

#include "VelloxCompanionCore/AppFolderReader.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vellox::companion {

// Finds an app's icon as a PNG in the hicolor theme, for the catalog and the picker. Vector
// icons are not drawn: an app whose icon exists only as SVG goes without one.
struct DesktopIcons {
    static constexpr int maxEdge = 256;
    // Larger files cannot be an icon the iPad takes anyway.
    static constexpr std::size_t maxPNGBytes = 1 << 20;

    // The folders holding "icons/", in lookup order: the parents of the application folders.
    static std::vector<std::filesystem::path>
    dataDirs(const std::vector<std::filesystem::path>& applicationFolders);

    // The PNG of an Icon= value at an edge: the largest hicolor size at most the edge (and 256)
    // that has the icon, else the smallest larger one up to 256, earlier data folders winning at
    // one size; an absolute path ending in ".png" is read as it is. Nothing for names that could
    // leave the theme folder ("/" or a leading "."), for other image types, or when not found.
    static std::optional<std::vector<uint8_t>>
    png(const AppFolderReader& reader, const std::vector<std::filesystem::path>& dataDirs,
        std::string_view icon, int edge);

    // The same for the app of a desktop file, by its Icon= key.
    static std::optional<std::vector<uint8_t>>
    pngForDesktopFile(const AppFolderReader& reader,
                      const std::vector<std::filesystem::path>& dataDirs,
                      const std::filesystem::path& desktopFile, int edge);
};

}  // namespace vellox::companion
