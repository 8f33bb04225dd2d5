#include "CompanionLinux/InstanceLock.h"

#include "Platform/Crypto.h"
#include "PlatformLinux/XdgDirectories.h"
#include "VelloxLink/LinkText.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace vellox::companion {

namespace {

std::string readAll(int fd) {
    std::string contents;
    char buffer[256];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0 || contents.size() > 4096) break;
        contents.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return contents;
}

std::string failure(std::string_view what, const std::filesystem::path& file, int error) {
    return std::string(what) + " " + file.string() + ": " + std::strerror(error);
}

// Whether the process runs; one of another user, which may not be signalled, runs all the same.
bool processAlive(int pid) {
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// The lock on a file this process may only read (a read-only disk, no right to write): a lock
// needs no right to write, so it is taken there all the same, and a holder that took it first is
// found. Either the descriptor locked (-1 when not) or the holder.
struct ReadOnlyLock {
    int fd = -1;
    std::optional<InstanceLock::Holder> heldBy;
};
ReadOnlyLock lockReadOnly(const std::filesystem::path& file) {
    ReadOnlyLock result;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return result;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            result.fd = fd;
            return result;
        }
        if (errno == EWOULDBLOCK) {
            // A holder on a read-only disk cannot write its name: one named there that has ended
            // is an earlier holder's, and the one holding it now goes unnamed.
            result.heldBy = InstanceLock::parse(readAll(fd)).value_or(InstanceLock::Holder{});
            if (!processAlive(result.heldBy->pid)) result.heldBy = InstanceLock::Holder{};
        }
    }
    close(fd);
    return result;
}

// Who held the lock before, from the file's words: only a holder that is gone ended without
// shutting down; this process, or another one running, holds its lock elsewhere (on a file
// removed from this path) and holds on to it.
std::optional<InstanceLock::Holder> endedHolder(int fd) {
    std::optional<InstanceLock::Holder> previous = InstanceLock::parse(readAll(fd));
    if (previous && (previous->pid == getpid() || processAlive(previous->pid))) previous.reset();
    return previous;
}

}  // namespace

std::optional<InstanceLock::Holder> InstanceLock::parse(std::string_view contents) {
    const auto end = contents.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = contents.substr(0, end);
    const auto space = line.find(' ');
    if (space == std::string_view::npos || space == 0) return std::nullopt;
    Holder holder;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + space, holder.pid);
    if (error != std::errc{} || rest != line.data() + space || holder.pid <= 0) return std::nullopt;
    // Any process of the user can write the file: the name is cleaned as a peer's label is, so
    // no escape sequence in it reaches a terminal or a window.
    holder.program = link::LinkText::sanitize(line.substr(space + 1));
    if (holder.program.empty()) return std::nullopt;
    return holder;
}

bool InstanceLock::heldByAnother(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    const std::string contents = readAll(fd);
    ::close(fd);
    const auto holder = parse(contents);
    return holder && holder->pid != ::getpid() && processAlive(holder->pid);
}

void InstanceLock::emptyIfHeldHere(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    const auto holder = parse(readAll(fd));
    if (holder && holder->pid == ::getpid()) (void)!ftruncate(fd, 0);
    ::close(fd);
}

InstanceLock::Attempt InstanceLock::acquire(const std::filesystem::path& file,
                                            std::string_view program, bool makeFolder) {
    Attempt attempt;
    std::error_code ignored;
    std::error_code made;
    const auto folder = file.parent_path();
    if (makeFolder && !folder.empty() && !std::filesystem::exists(folder, ignored)) {
        std::filesystem::create_directories(folder, made);
        chmod(folder.c_str(), 0700);
    }
    // Never follows a link, never waits on a pipe.
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        int error = errno;
        // Missing because its folder could not be made: why that failed is the cause.
        if (error == ENOENT && made) error = made.value();
        attempt.errorNumber = error;
        if (error == ELOOP || error == EISDIR) {
            attempt.notALockFile = true;
            attempt.error = file.string() +
                            (error == EISDIR ? " is a folder" : " is a symbolic link") +
                            ", not a lock file";
        } else if (error == EROFS || error == EACCES || error == EPERM) {
            ReadOnlyLock readOnly = lockReadOnly(file);
            if (readOnly.heldBy) {
                attempt.heldBy = std::move(readOnly.heldBy);
                attempt.errorNumber = 0;
            } else {
                attempt.error = failure("cannot open", file, error);
                // Held, though this process's name cannot be written in it: no other receiver
                // runs beside this one, and the error still says the folder cannot be written.
                if (readOnly.fd >= 0)
                    attempt.lock.reset(
                        new InstanceLock(file, readOnly.fd, endedHolder(readOnly.fd)));
            }
        } else {
            attempt.error = failure("cannot open", file, error);
        }
        return attempt;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        attempt.notALockFile = true;
        attempt.error = file.string() + " is not a regular file, so not a lock file";
        close(fd);
        return attempt;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            attempt.errorNumber = errno;
            attempt.error = failure("cannot lock", file, errno);
        } else {
            // The holder writes its name right after locking; a holder caught in between is
            // still named, by nothing but the lock.
            attempt.heldBy = parse(readAll(fd)).value_or(Holder{});
        }
        close(fd);
        return attempt;
    }
    std::optional<Holder> previous = endedHolder(fd);
    const std::string line = std::to_string(getpid()) + " " + std::string(program) + "\n";
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
        attempt.errorNumber = errno;
        attempt.error = failure("cannot write", file, errno);
        close(fd);
        return attempt;
    }
    attempt.lock.reset(new InstanceLock(file, fd, previous));
    return attempt;
}

InstanceLock::InstanceLock(std::filesystem::path file, int fd, std::optional<Holder> tookOverFrom)
    : file_(std::move(file)), fd_(fd), tookOverFrom_(std::move(tookOverFrom)) {}

bool InstanceLock::atItsPath() const {
    struct stat held {};
    struct stat there {};
    if (fstat(fd_, &held) != 0 || lstat(file_.c_str(), &there) != 0) return false;
    return held.st_nlink > 0 && held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

InstanceLock::~InstanceLock() {
    // Emptied while still held: the next holder finds an orderly end.
    if (ftruncate(fd_, 0) != 0) {
        // Left as it is; the next holder then releases held input once more, which is harmless.
    }
    close(fd_);
}

}  // namespace vellox::companion

namespace vellox::companion {

namespace {

// A folder this user owns that no other may write in, made (owner only) when missing. A place
// another user made first, or a link put there, is not taken.
bool onlyOurs(const std::filesystem::path& folder, mode_t othersMayNot) {
    struct stat info {};
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & othersMayNot) == 0;
}

// "another user, bob"; the user's number when it has no name.
std::string anotherUser(uid_t user) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return std::string("another user, ") + found->pw_name;
    return "another user, number " + std::to_string(user);
}

// Why the folder is not this user's alone, in words that name it; empty when it is. Made owner
// only when missing.
std::string whyNotOurs(const std::filesystem::path& folder) {
    const std::string name = folder.string();
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return name + " cannot be made: " + std::strerror(errno);
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) return name + " cannot be read: " + std::strerror(errno);
    if (S_ISLNK(info.st_mode)) return name + " is a symbolic link";
    if (S_ISREG(info.st_mode)) return name + " is a file, not a folder";
    if (!S_ISDIR(info.st_mode)) return name + " is not a folder";
    if (info.st_uid != geteuid()) return name + " belongs to " + anotherUser(info.st_uid);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return name + " may be written by other users";
    return {};
}

// The folder receiverStandInFolder names, and why it is refused (empty when it is not).
std::filesystem::path standInFolder(const StandInPlaces& places, std::string& refused) {
    const std::string user = std::to_string(geteuid());
    std::filesystem::path folder = places.shared / ("vellox-" + user);
    if (places.runtime) {
        std::error_code ignored;
        std::filesystem::create_directories(*places.runtime, ignored);
        folder = *places.runtime / "vellox";
    } else if (const std::filesystem::path session = places.sessions / user;
               onlyOurs(session, S_IRWXG | S_IRWXO)) {
        // The login session's runtime folder, where XDG_RUNTIME_DIR names it: a shell from su or
        // a cron job, which have none set, find the same stand-in as the desktop's programs.
        folder = session / "vellox";
    }
    refused = whyNotOurs(folder);
    return folder;
}

std::optional<std::filesystem::path> dataFolder() {
    const auto data = platform::XdgDirectories::dataHome();
    if (!data) return std::nullopt;
    return *data / "vellox";
}

}  // namespace

StandInPlaces StandInPlaces::fromEnvironment() {
    StandInPlaces places;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/')
        places.runtime = runtime;
    return places;
}

std::optional<std::filesystem::path> receiverStandInFolder(const StandInPlaces& places) {
    std::string refused;
    const std::filesystem::path folder = standInFolder(places, refused);
    if (!refused.empty()) return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> receiverLockFile() {
    const auto folder = dataFolder();
    if (!folder) return std::nullopt;
    return *folder / "receiver.lock";
}

std::optional<std::filesystem::path> receiverStandIn(const std::filesystem::path& lockFile,
                                                     const StandInPlaces& places) {
    return receiverStandInPlace(lockFile, places).file;
}

StandInPlace receiverStandInPlace(const std::filesystem::path& lockFile,
                                  const StandInPlaces& places) {
    StandInPlace place;
    const std::filesystem::path folder = standInFolder(places, place.refused);
    if (!place.refused.empty()) {
        struct stat there {};
        if (lstat(folder.c_str(), &there) == 0) place.refusedFolder = folder;
        return place;
    }
    // Named for the data folder itself, wherever it is reached from (a symbolic link on the way,
    // another XDG_DATA_HOME naming it): every receiver of that folder finds the same one. The
    // folder made again or put back at its place keeps its name.
    const std::filesystem::path data = lockFile.parent_path();
    std::error_code failed;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(data, failed);
    if (failed) resolved = std::filesystem::absolute(data, failed).lexically_normal();
    const std::string identity = resolved.string();
    const auto digest = platform::crypto::sha256(
        {reinterpret_cast<const uint8_t*>(identity.data()), identity.size()});
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = "receiver-";
    for (std::size_t i = 0; i < 16; ++i) {
        name += digits[digest[i] >> 4];
        name += digits[digest[i] & 0x0f];
    }
    place.file = folder / (name + ".lock");
    return place;
}

InstanceLock::Attempt acquireReceiverLock(const std::filesystem::path& lockFile,
                                          std::string_view program, const StandInPlace& standIn) {
    InstanceLock::Attempt attempt = InstanceLock::acquire(lockFile, program);
    if (attempt.notALockFile) return attempt;
    if (!standIn.file) {
        if (!attempt.heldBy) {
            attempt.noStandIn = standIn.refused.empty() ? "no place for it" : standIn.refused;
            attempt.standInBlockedBy = standIn.refusedFolder;
        }
        return attempt;
    }
    if (attempt.heldBy) {
        // Held on a lock file its holder could not write its name in (a read-only folder): the
        // stand-in it holds beside it names it.
        if (attempt.heldBy->pid <= 0) {
            if (auto named = InstanceLock::acquire(*standIn.file, program).heldBy; named)
                attempt.heldBy = std::move(named);
        }
        return attempt;
    }
    InstanceLock::Attempt beside = InstanceLock::acquire(*standIn.file, program);
    if (beside.heldBy) {
        // Another receiver runs on this folder, though no lock file here says so (it holds none,
        // or this one was made since).
        InstanceLock::Attempt refused;
        refused.heldBy = std::move(beside.heldBy);
        return refused;
    }
    // A stand-in that cannot be held leaves the lock file alone to keep others out, as before
    // there was one; with no lock either, nothing does, and the folder is not received with.
    if (!beside.lock) {
        attempt.noStandIn = beside.error;
        struct stat there {};
        if (lstat(standIn.file->c_str(), &there) == 0) attempt.standInBlockedBy = *standIn.file;
    }
    attempt.standIn = std::move(beside.lock);
    return attempt;
}

std::optional<AppInstancePlaces> appInstancePlaces() {
    std::optional<std::filesystem::path> folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') folder = std::filesystem::path(runtime) / "vellox";
    if (!folder) folder = dataFolder();
    if (!folder) return std::nullopt;
    return AppInstancePlaces{*folder / "instance.lock", *folder / "instance.sock"};
}

std::string holderText(const InstanceLock::Holder& holder) {
    if (holder.pid <= 0) return "another program";
    return (holder.program.empty() ? std::string("a program") : holder.program) + " (process " +
           std::to_string(holder.pid) + ")";
}

}  // namespace vellox::companion
