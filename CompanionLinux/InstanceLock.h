#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::companion {

// A lock that one process of a user holds on a file, with the holder's process id and program
// name written in it so that others can name it. The lock is the kernel's (flock): it goes with
// the process, however it ends. A holder that ends in order empties the file; finding a name in a
// file nobody locks, of a process that is gone, means the last holder ended without that (a
// crash, a kill), which the next holder learns as `tookOverFrom`. A named process still running
// has not ended: it holds its lock on a file no longer at this path (its folder was removed and
// made again, or copied back with the file), and is not taken for ended.
class InstanceLock {
public:
    struct Holder {
        int pid = 0;  // 0 when the holder had not written its name yet
        std::string program;
        bool operator==(const Holder&) const = default;
    };

    struct Attempt {
        std::unique_ptr<InstanceLock> lock;  // set when this process now holds it
        std::optional<Holder> heldBy;        // set when another process holds it
        // Set when the file could not be opened or locked; or, beside `lock`, when it is held on a
        // file this process may only read (a read-only disk, no right to write), where its name
        // could not be written.
        std::string error;
        int errorNumber = 0;  // with `error`: the system's error (errno)
        // The path holds a folder, a symbolic link or another file that is no lock file: no lock
        // can be held there, and a program that ran without one would run beside another.
        bool notALockFile = false;
        // The receivers' stand-in for the lock file, held beside `lock` or in its place
        // (acquireReceiverLock): kept for as long as the lock would be.
        std::unique_ptr<InstanceLock> standIn;
        // Set by acquireReceiverLock when no stand-in is held: where and why, in words
        // ("/tmp/vellox-1000 belongs to another user, bob").
        std::string noStandIn;
        // With `noStandIn`: what stands in the stand-in's way (its folder, or its file), when
        // something does; taken away, it leaves the place for a stand-in.
        std::filesystem::path standInBlockedBy;
    };

    // Creates the file's folder (owner only, unless `makeFolder` is false) and the file when
    // missing; never blocks.
    static Attempt acquire(const std::filesystem::path& file, std::string_view program,
                           bool makeFolder = true);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    const std::filesystem::path& file() const { return file_; }
    // The holder that ended without releasing the lock, when there was one.
    const std::optional<Holder>& tookOverFrom() const { return tookOverFrom_; }
    // Whether the file locked is the one at the path now: false once it was removed or another
    // was put in its place (with its folder or a folder above, or through a link re-pointed).
    bool atItsPath() const;

    // What a holder's file says; nothing for an empty or unreadable file.
    static std::optional<Holder> parse(std::string_view contents);
    // Whether the lock file at this path names another process that still runs: the folder it is
    // in is that process's now. Reads the file alone (no lock is taken), from any thread.
    static bool heldByAnother(const std::filesystem::path& file);
    // Empties the lock file at this path when it names this process, as letting go of the lock
    // does, for an end that cannot wait for the lock's owner: one it let go of may be another's
    // now. Never follows a link, from any thread.
    static void emptyIfHeldHere(const std::filesystem::path& file);

private:
    InstanceLock(std::filesystem::path file, int fd, std::optional<Holder> tookOverFrom);

    std::filesystem::path file_;
    int fd_;
    std::optional<Holder> tookOverFrom_;
};

}  // namespace vellox::companion

namespace vellox::companion {

// The lock every tablet receiver of a user takes on its data folder (the link identity and the
// trust book): the app and `tablet-probe receive` never run one at a time on it. Nothing when
// there is no home folder.
std::optional<std::filesystem::path> receiverLockFile();

// Where receivers look for the folder of their stand-ins: the runtime folder the environment
// names (XDG_RUNTIME_DIR), the login sessions' runtime folders (/run/user) and the folder every
// user may write in (/tmp).
struct StandInPlaces {
    std::optional<std::filesystem::path> runtime;
    std::filesystem::path sessions = "/run/user";
    std::filesystem::path shared = "/tmp";
    static StandInPlaces fromEnvironment();
};

// The folder, only this user's, that every receiver of the user holds its stand-in in, with or
// without XDG_RUNTIME_DIR: runtime/vellox when a runtime folder is named, else
// sessions/UID/vellox when the login session's runtime folder is there (this user's, no other's
// to open), else shared/vellox-UID. Made owner only when missing; nothing when the place is
// another user's, a link, or writable by others.
std::optional<std::filesystem::path>
receiverStandInFolder(const StandInPlaces& places = StandInPlaces::fromEnvironment());

// Where the stand-in for a lock file is to be held: its file, or, when its folder is refused, why
// in words that name the folder ("/tmp/vellox-1000 is a symbolic link").
struct StandInPlace {
    std::optional<std::filesystem::path> file;
    std::string refused;
    // The folder refused, when it is there (not one that could not be made).
    std::filesystem::path refusedFolder;
};

// The stand-in every receiver of a user holds beside that lock file: a file in
// receiverStandInFolder() named for the data folder itself (its path with every link resolved),
// so that receivers reaching one folder by different paths find the same one. A folder that
// cannot hold its lock file (a read-only copy or restore without one) holds no lock, so without
// it two receivers would run on one identity. Nothing without a folder for it.
std::optional<std::filesystem::path>
receiverStandIn(const std::filesystem::path& lockFile,
                const StandInPlaces& places = StandInPlaces::fromEnvironment());
// The same, with why there is none.
StandInPlace receiverStandInPlace(const std::filesystem::path& lockFile,
                                  const StandInPlaces& places = StandInPlaces::fromEnvironment());

// The receiver's lock on its data folder: the lock file (as InstanceLock::acquire), then the
// stand-in when there is one, so that a second receiver is refused (heldBy) whether or not the
// folder holds its lock file. The stand-in held is the attempt's `standIn`, and `noStandIn` says
// why none is; nothing is held when another receiver holds either. Holding neither the lock nor a
// stand-in, a receiver keeps no other out (DataFolderProblem then says the folder cannot be used).
InstanceLock::Attempt acquireReceiverLock(const std::filesystem::path& lockFile,
                                          std::string_view program, const StandInPlace& standIn);

// The app's own lock and the socket its second start talks to, under $XDG_RUNTIME_DIR (the data
// folder when that is not set).
struct AppInstancePlaces {
    std::filesystem::path lock;
    std::filesystem::path socket;
};
std::optional<AppInstancePlaces> appInstancePlaces();

// "vellox (process 1234)"; "another program" when the holder is not named.
std::string holderText(const InstanceLock::Holder& holder);

}  // namespace vellox::companion
