#pragma once

#include "VelloxCompanionCore/AppFolderReader.h"

#include <map>
#include <set>

namespace vellox::companion {

// A file tree in memory for tests. Folders exist once something is added below them; a path can
// be marked unlistable, or given an entry whose type cannot be read. Counts the files read.
class MemoryAppFolderReader : public AppFolderReader {
public:
    void addFile(const std::filesystem::path& path, std::string_view contents);
    void addFile(const std::filesystem::path& path, std::vector<uint8_t> contents);
    void addFolder(const std::filesystem::path& path);
    // A symbolic link entry; reading through it gives the target file's bytes.
    void addLink(const std::filesystem::path& path, const std::filesystem::path& target);
    // An entry listed with an unknown type.
    void addUnreadableEntry(const std::filesystem::path& path);
    void makeUnlistable(const std::filesystem::path& folder);

    std::optional<std::vector<Entry>> list(const std::filesystem::path& folder) const override;
    std::optional<std::vector<uint8_t>> read(const std::filesystem::path& file,
                                             std::size_t maxBytes) const override;

    std::size_t reads() const { return reads_; }

private:
    void addEntry(const std::filesystem::path& path, Entry::Type type);

    std::map<std::filesystem::path, std::map<std::string, Entry::Type>> folders_;
    std::map<std::filesystem::path, std::vector<uint8_t>> files_;
    std::map<std::filesystem::path, std::filesystem::path> links_;
    std::set<std::filesystem::path> unlistable_;
    mutable std::size_t reads_ = 0;
};

}  // namespace vellox::companion
