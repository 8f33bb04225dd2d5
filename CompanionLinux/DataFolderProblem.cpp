#include "CompanionLinux/DataFolderProblem.h"

#include "PlatformLinux/XdgDirectories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace vellox::companion {

namespace {

namespace fs = std::filesystem;

bool isFolder(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

bool isThere(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// The first place on the path, from the root down, that is there and is no folder.
std::optional<fs::path> fileOnThePath(const fs::path& folder) {
    fs::path at;
    for (const fs::path& part : folder) {
        at /= part;
        if (!isThere(at)) return std::nullopt;
        if (!isFolder(at)) return at;
    }
    return std::nullopt;
}

// The folder itself when it is there, else the nearest folder above it that is.
fs::path nearestThere(const fs::path& folder) {
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        if (isThere(at)) return at;
        if (at == at.parent_path()) break;
    }
    return folder;
}

// Whether this user owns what is at the path (not following a link).
bool ownedByThisUser(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && info.st_uid == geteuid();
}

// Whether the path lies at or below the folder, by their words.
bool within(const fs::path& path, const fs::path& folder) {
    const fs::path inside = path.lexically_normal();
    const fs::path base = folder.lexically_normal();
    auto at = inside.begin();
    for (auto part = base.begin(); part != base.end(); ++part, ++at) {
        if (part->empty()) continue;  // the trailing separator of "/home/ana/"
        if (at == inside.end() || *at != *part) return false;
    }
    return true;
}

}  // namespace

std::optional<DataFolderProblem> DataFolderProblem::of(const fs::path& lockFile,
                                                       const InstanceLock::Attempt& attempt) {
    return of(lockFile, attempt, platform::XdgDirectories::home());
}

std::optional<DataFolderProblem> DataFolderProblem::of(const fs::path& lockFile,
                                                       const InstanceLock::Attempt& attempt,
                                                       const std::optional<fs::path>& home) {
    if (attempt.heldBy || attempt.notALockFile || attempt.error.empty()) return std::nullopt;
    DataFolderProblem problem;
    problem.folder = lockFile.parent_path();
    const fs::path& folder = problem.folder;
    // A folder that is there and only cannot be written is received with: no other receiver
    // writes there either, and the lock's stand-in keeps a second one out. Holding neither the
    // lock nor its stand-in, this receiver would keep none out, and two would answer one iPad.
    // Either way out is named: mending the folder, or clearing the stand-in's place.
    const auto receivesThere = [&] {
        problem.receives = isFolder(folder);
        if (problem.receives && !attempt.lock && !attempt.standIn && !attempt.noStandIn.empty()) {
            problem.receives = false;
            problem.cause +=
                ", and its lock cannot be held elsewhere either (" + attempt.noStandIn + ")";
            // Another user's is removed by that user or an administrator.
            if (const fs::path& blocking = attempt.standInBlockedBy; !blocking.empty()) {
                const bool ours = ownedByThisUser(blocking);
                problem.remedy += std::string(", or ") + (ours ? "remove " : "have ") +
                                  blocking.string() + (ours ? "" : " removed") +
                                  " so that its lock can be held there";
            }
        }
    };
    // No write access to the root mends a home folder that is not there: it is what to name.
    if (home && !home->empty() && !isThere(*home) && within(folder, *home)) {
        problem.cause = "your home folder " + home->string() + " does not exist";
        problem.remedy = "make it, or set HOME to a folder of yours";
        return problem;
    }
    switch (attempt.errorNumber) {
    case ENOTDIR:
    case EEXIST:
        if (const auto file = fileOnThePath(folder)) {
            problem.cause = *file == folder ? "it is a file, not a folder"
                                            : file->string() + " is a file, not a folder";
            problem.remedy = "move that file away";
            return problem;
        }
        break;
    case EACCES:
    case EPERM: {
        const fs::path place = nearestThere(folder);
        problem.cause = place == folder
                            ? "your user may not write in it"
                            : "it cannot be made: your user may not write in " + place.string();
        problem.remedy = "give your user write access to " + place.string();
        receivesThere();
        return problem;
    }
    case EROFS:
        problem.cause = "it is on a read-only disk";
        problem.remedy = "make that disk writable";
        receivesThere();
        return problem;
    case ENOSPC:
    case EDQUOT:
        problem.cause = "the disk is full";
        problem.remedy = "free some space on it";
        receivesThere();
        return problem;
    case ELOOP:
        problem.cause = "its path goes round in symbolic links";
        problem.remedy = "mend the links on its path";
        return problem;
    default: break;
    }
    std::string cause =
        attempt.errorNumber != 0 ? std::strerror(attempt.errorNumber) : attempt.error;
    if (!cause.empty()) cause[0] = static_cast<char>(std::tolower(cause[0]));
    problem.cause = cause;
    problem.remedy = "mend it";
    return problem;
}

std::string DataFolderProblem::sentence(std::string_view then) const {
    std::string text = "The data folder ";
    text += folder.string();
    text += " cannot be used: ";
    text += cause;
    text += ". ";
    std::string first = remedy;
    if (!first.empty()) first[0] = static_cast<char>(std::toupper(first[0]));
    text += first;
    text += ", then ";
    text += then;
    text += ".";
    return text;
}

std::string DataFolderProblem::notStoredSentence(std::string_view then) const {
    return "The data folder " + folder.string() + " cannot be written: " + cause +
           ". iPads paired already can connect, but no pairing can be stored there: " + remedy +
           ", then " + std::string(then) + ".";
}

}  // namespace vellox::companion
