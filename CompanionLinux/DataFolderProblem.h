#pragma once

#include "CompanionLinux/InstanceLock.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::companion {

// Why a receiver cannot hold its lock in its data folder, in words a user can act on: which
// folder, what is wrong with it, and what to do. A receiver that cannot hold its lock does not
// run (another could then run beside it on the same identity and list), so this is why it did not
// start.
struct DataFolderProblem {
    std::filesystem::path folder;
    std::string cause;   // "/home/ana/.local/share is a file, not a folder"
    std::string remedy;  // "move that file away"

    // Nothing when the attempt holds the lock, when another process does, or when the lock file's
    // place holds something else (a folder, a link: said by the attempt itself).
    static std::optional<DataFolderProblem> of(const std::filesystem::path& lockFile,
                                               const InstanceLock::Attempt& attempt);

    // "The data folder <folder> cannot be used: <cause>. <Remedy>, then <then>."
    std::string sentence(std::string_view then) const;

    bool operator==(const DataFolderProblem&) const = default;
};

}  // namespace vellox::companion
