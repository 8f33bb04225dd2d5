#pragma once

#include "CompanionLinux/InstanceLock.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::companion {

// Why a receiver cannot hold its lock in its data folder, in words a user can act on: which
// folder, what is wrong with it, and what to do. Where no identity can be there (a file in the
// folder's place, a folder that cannot be made), the receiver does not run, and this is why it
// did not start. Where the folder is there and cannot be written (a read-only or full disk, no
// right to write), no other receiver can write its list either: the receiver runs on what the
// folder holds, and this says that no pairing can be stored there; unless it holds neither the
// lock nor the lock's stand-in elsewhere (acquireReceiverLock), when nothing would keep a second
// receiver out: then the folder cannot be used, and this says where the stand-in was refused.
struct DataFolderProblem {
    std::filesystem::path folder;
    std::string cause;   // "/home/ana/.local/share is a file, not a folder"
    std::string remedy;  // "move that file away"
    // The folder is there and only writing in it fails: a receiver runs without the lock.
    bool receives = false;

    // Nothing when the attempt holds the lock on a file it could write, when another process
    // holds it, or when the lock file's place holds something else (a folder, a link: said by the
    // attempt itself).
    static std::optional<DataFolderProblem> of(const std::filesystem::path& lockFile,
                                               const InstanceLock::Attempt& attempt);
    // The same, with the user's home folder as given: a data folder inside a home folder that is
    // not there names that home folder, not the nearest folder above it.
    static std::optional<DataFolderProblem> of(const std::filesystem::path& lockFile,
                                               const InstanceLock::Attempt& attempt,
                                               const std::optional<std::filesystem::path>& home);

    // "The data folder <folder> cannot be used: <cause>. <Remedy>, then <then>."
    std::string sentence(std::string_view then) const;
    // For a folder a receiver runs on: "The data folder <folder> cannot be written: <cause>. iPads
    // paired already can connect, but no pairing can be stored there: <remedy>, then <then>."
    std::string notStoredSentence(std::string_view then) const;

    bool operator==(const DataFolderProblem&) const = default;
};

}  // namespace vellox::companion
