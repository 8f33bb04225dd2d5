/*
 * Serves folder listings and file bytes from maps in memory. The add methods all go through
 * addEntry, which lists the path in its parent folder, while contents and link targets sit in maps
 * of their own that read consults.
 */
#include "VelloxCompanionCore/MemoryAppFolderReader.h"

namespace vellox::companion {

void MemoryAppFolderReader::addEntry(const std::filesystem::path& path, Entry::Type type) {
    const auto parent = path.parent_path();
    // Missing ancestors are made first. The root is its own parent, which ends the recursion.
    if (parent != path && !parent.empty() && !folders_.contains(parent))
        addEntry(parent, Entry::Type::directory);
    folders_[parent][path.filename().string()] = type;
    // The bare lookup creates the folder's listing, so an empty folder lists as empty and not as
    // missing; existing entries stay.
    if (type == Entry::Type::directory) folders_[path];
}

void MemoryAppFolderReader::addFile(const std::filesystem::path& path, std::string_view contents) {
    addFile(path, std::vector<uint8_t>(contents.begin(), contents.end()));
}

void MemoryAppFolderReader::addFile(const std::filesystem::path& path,
                                    std::vector<uint8_t> contents) {
    addEntry(path, Entry::Type::file);
    files_[path] = std::move(contents);
}

void MemoryAppFolderReader::addFolder(const std::filesystem::path& path) {
    addEntry(path, Entry::Type::directory);
}

void MemoryAppFolderReader::addLink(const std::filesystem::path& path,
                                    const std::filesystem::path& target) {
    addEntry(path, Entry::Type::symlink);
    links_[path] = target;
}

void MemoryAppFolderReader::addUnreadableEntry(const std::filesystem::path& path) {
    addEntry(path, Entry::Type::unknown);
}

void MemoryAppFolderReader::makeUnlistable(const std::filesystem::path& folder) {
    unlistable_.insert(folder);
}

std::optional<std::vector<AppFolderReader::Entry>>
MemoryAppFolderReader::list(const std::filesystem::path& folder) const {
    // Tested first, so a folder that has entries can still fail to list.
    if (unlistable_.contains(folder)) return std::nullopt;
    const auto it = folders_.find(folder);
    if (it == folders_.end()) return std::nullopt;
    std::vector<Entry> entries;
    // Reverse order so callers cannot lean on the listing being sorted.
    for (auto e = it->second.rbegin(); e != it->second.rend(); ++e)
        entries.push_back({e->first, e->second});
    return entries;
}

std::optional<std::vector<uint8_t>> MemoryAppFolderReader::read(const std::filesystem::path& file,
                                                                std::size_t maxBytes) const {
    // Counted before the lookup, so failed reads count too.
    ++reads_;
    auto path = file;
    // The limit of eight hops ends a ring of links. Targets are used as stored, not resolved
    // against the link's folder.
    for (int hops = 0; hops < 8; ++hops) {
        const auto link = links_.find(path);
        if (link == links_.end()) break;
        path = link->second;
    }
    const auto it = files_.find(path);
    // A file of exactly maxBytes is returned; a larger one gives nothing, not a shortened copy.
    if (it == files_.end() || it->second.size() > maxBytes) return std::nullopt;
    return it->second;
}

}  // namespace vellox::companion
