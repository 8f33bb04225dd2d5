/*
 * Looks up an app's icon file through an AppFolderReader and returns its bytes. pngForDesktopFile
 * reads and parses the desktop file, takes its Icon value and hands it to png, which either reads
 * an absolute path directly or searches the hicolor folders. That search first gathers the sizes
 * present in all data folders, then tries them in order of preference until a read succeeds. A
 * step that finds nothing ends in an empty optional, not an error.
 */
#include "VelloxCompanionCore/DesktopIcons.h"

#include "VelloxCompanionCore/DesktopEntry.h"
#include "VelloxCompanionCore/InstalledApps.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace vellox::companion {

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "48x48" gives 48; scaled ("48x48@2") and odd folders give nothing.
std::optional<int> squareSize(std::string_view name) {
    const auto x = name.find('x');
    // Both sides of the first "x" must be the same text: "48x48@2" fails because "48" differs from
    // "48@2", and "48x32" fails too.
    if (x == std::string_view::npos || x == 0 || name.substr(0, x) != name.substr(x + 1))
        return std::nullopt;
    int size = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + x, size);
    // The number must use up everything before the "x", so "4ax4a" is refused although its first
    // digit parses. Zero, negative and overflowing sizes are refused as well.
    if (error != std::errc() || end != name.data() + x || size < 1) return std::nullopt;
    return size;
}

}  // namespace

std::vector<std::filesystem::path>
DesktopIcons::dataDirs(const std::vector<std::filesystem::path>& applicationFolders) {
    std::vector<std::filesystem::path> out;
    for (const auto& folder : applicationFolders)
        out.push_back(folder.parent_path());
    return out;
}

std::optional<std::vector<uint8_t>>
DesktopIcons::png(const AppFolderReader& reader, const std::vector<std::filesystem::path>& dataDirs,
                  std::string_view icon, int edge) {
    if (icon.empty()) return std::nullopt;
    // An absolute path skips the theme search, so neither the data folders nor the edge matter;
    // the size limit on the file still applies.
    if (icon.front() == '/') {
        if (!endsWith(icon, ".png")) return std::nullopt;
        return reader.read(std::filesystem::path(std::string(icon)), maxPNGBytes);
    }
    std::string name(icon);
    // An Icon value may carry the extension; it is cut here because the search adds ".png" itself.
    // The checks below run on what is left, so a bare ".png" ends up empty and is refused.
    if (endsWith(name, ".png")) name.resize(name.size() - 4);
    // A theme name is a plain file name; anything else could reach outside the theme.
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos ||
        endsWith(name, ".svg") || endsWith(name, ".xpm"))
        return std::nullopt;

    // The set merges sizes found in several data folders and keeps them ascending, which both
    // loops that build the order rely on.
    std::set<int> sizes;
    for (const auto& dir : dataDirs) {
        const auto listed = reader.list(dir / "icons/hicolor");
        if (!listed) continue;
        for (const auto& entry : *listed)
            if (const auto size = squareSize(entry.name); size && *size <= maxEdge)
                sizes.insert(*size);
    }
    // With sizes 16, 32, 48 and 128 and an edge of 64, the order becomes 48, 32, 16, 128:
    // downwards from the bound first, then upwards from it.
    const int bound = std::min(edge, maxEdge);
    std::vector<int> order;
    for (auto it = sizes.rbegin(); it != sizes.rend(); ++it)
        if (*it <= bound) order.push_back(*it);
    for (const int size : sizes)
        if (size > bound) order.push_back(size);
    // Size is the outer loop, so a better size in a later data folder beats a worse one in an
    // earlier folder. A listed size may lack this icon, in which case the search moves on.
    for (const int size : order) {
        const auto folder = std::to_string(size) + "x" + std::to_string(size);
        for (const auto& dir : dataDirs)
            if (auto bytes = reader.read(dir / "icons/hicolor" / folder / "apps" / (name + ".png"),
                                         maxPNGBytes))
                return bytes;
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>>
DesktopIcons::pngForDesktopFile(const AppFolderReader& reader,
                                const std::vector<std::filesystem::path>& dataDirs,
                                const std::filesystem::path& desktopFile, int edge) {
    const auto bytes = reader.read(desktopFile, InstalledApps::maxDesktopFileBytes);
    if (!bytes) return std::nullopt;
    const auto entry = DesktopEntry::parse(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!entry) return std::nullopt;
    const auto icon = entry->value("Icon");
    if (!icon) return std::nullopt;
    return png(reader, dataDirs, *icon, edge);
}

}  // namespace vellox::companion
