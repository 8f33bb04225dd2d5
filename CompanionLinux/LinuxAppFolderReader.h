#pragma once

#include "VelloxCompanionCore/AppFolderReader.h"

namespace vellox::companion {

// Reads the real file system. Pure functions of the disk; usable from any thread.
class LinuxAppFolderReader : public AppFolderReader {
public:
    std::optional<std::vector<Entry>> list(const std::filesystem::path& folder) const override;
    std::optional<std::vector<uint8_t>> read(const std::filesystem::path& file,
                                             std::size_t maxBytes) const override;
};

}  // namespace vellox::companion
