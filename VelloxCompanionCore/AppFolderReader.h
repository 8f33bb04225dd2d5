#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellox::companion {

// What the installed-app scan and the icon lookup need of the file system: folder listings and
// small file reads. The scan's rules are tested against an in-memory tree; the real one reads
// the desktop's application folders.
class AppFolderReader {
public:
    struct Entry {
        // What the entry itself is (links are not followed); unknown when it cannot be read.
        enum class Type : uint8_t { file, directory, symlink, unknown };

        std::string name;
        Type type = Type::unknown;

        bool operator==(const Entry&) const = default;
    };

    virtual ~AppFolderReader() = default;

    // The folder's immediate entries, in no particular order; nothing when the folder is missing
    // or cannot be listed.
    virtual std::optional<std::vector<Entry>> list(const std::filesystem::path& folder) const = 0;

    // The bytes of a regular file (links followed), or nothing when it is missing, not a regular
    // file, unreadable or larger than maxBytes.
    virtual std::optional<std::vector<uint8_t>> read(const std::filesystem::path& file,
                                                     std::size_t maxBytes) const = 0;
};

}  // namespace vellox::companion
