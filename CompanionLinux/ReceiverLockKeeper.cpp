#include "CompanionLinux/ReceiverLockKeeper.h"

#include <cstdint>
#include <system_error>
#include <utility>

namespace vellox::companion {

namespace {

// Looked at once the folder has been quiet this long: soon, for a start elsewhere must find the
// lock taken again, but not amid a removal, where a new lock file would keep `rm -rf` from
// removing the folder.
constexpr uint64_t quietNanos = 100'000'000;

bool isFolder(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

}  // namespace

ReceiverLockKeeper::ReceiverLockKeeper(platform::SerialQueue& queue,
                                       std::unique_ptr<InstanceLock> lock, std::string program,
                                       const platform::FolderWatcherFactory& watchers,
                                       std::function<void(const Outcome&)> told,
                                       std::filesystem::path fileToTake,
                                       std::unique_ptr<InstanceLock> standIn)
    : lock_(std::move(lock)), standIn_(std::move(standIn)),
      fileToTake_(lock_ ? std::filesystem::path() : std::move(fileToTake)),
      program_(std::move(program)), told_(std::move(told)) {
    if ((!lock_ && fileToTake_.empty()) || !watchers) return;
    const auto folder = (lock_ ? lock_->file() : fileToTake_).parent_path();
    watch_ = watchers(queue, {folder}, quietNanos, [this] { check(); });
}

ReceiverLockKeeper::~ReceiverLockKeeper() {
    if (watch_) watch_->stop();
}

void ReceiverLockKeeper::takeAtLast() {
    const std::filesystem::path folder = fileToTake_.parent_path();
    if (!isFolder(folder)) return;
    InstanceLock::Attempt attempt = InstanceLock::acquire(fileToTake_, program_, false);
    Outcome outcome;
    outcome.folder = folder;
    if (attempt.lock) {
        // From now on kept at its path as one held from the start.
        lock_ = std::move(attempt.lock);
        fileToTake_.clear();
        // What the lock does, in words: no second receiver starts with the folder.
        outcome.text = attempt.error.empty()
                           ? "the data folder " + folder.string() + " can be written again; " +
                                 program_ + " now keeps any other receiver from starting with it"
                           : "the data folder " + folder.string() +
                                 " still cannot be written, "
                                 "but " +
                                 program_ + " now keeps any other receiver from starting with it";
        if (told_) told_(outcome);
        return;
    }
    if (!attempt.heldBy) return;  // still cannot be held: looked at again at the next change
    // Another receiver started meanwhile, with the lock: this one, without it, gives way.
    lost_ = true;
    standIn_.reset();
    if (watch_) watch_->stop();
    outcome.kind = Outcome::Kind::lost;
    outcome.takenBy = attempt.heldBy;
    outcome.withoutLock = true;
    outcome.text = holderText(*attempt.heldBy) + " is receiving with " + folder.string() +
                   ", which this receiver used without its lock";
    if (told_) told_(outcome);
}

void ReceiverLockKeeper::check() {
    if (lost_) return;
    if (!lock_) {
        if (!fileToTake_.empty()) takeAtLast();
        return;
    }
    if (lock_->atItsPath()) return;
    const std::filesystem::path file = lock_->file();
    const std::filesystem::path folder = file.parent_path();
    // Away for now (a sync or backup tool): nothing is made in its place meanwhile.
    if (!isFolder(folder)) return;
    InstanceLock::Attempt attempt = InstanceLock::acquire(file, program_, false);
    if (attempt.lock) {
        lock_ = std::move(attempt.lock);
        Outcome outcome;
        outcome.folder = folder;
        outcome.text = "the data folder " + folder.string() + " was replaced; " + program_ +
                       " goes on with the one there now and keeps any other receiver from "
                       "starting with it";
        if (told_) told_(outcome);
        return;
    }
    if (!attempt.heldBy && !isFolder(folder)) return;  // gone again meanwhile
    lost_ = true;
    standIn_.reset();
    if (watch_) watch_->stop();
    Outcome outcome;
    outcome.kind = Outcome::Kind::lost;
    outcome.folder = folder;
    outcome.takenBy = attempt.heldBy;
    outcome.error = attempt.error;
    outcome.text = attempt.heldBy
                       ? holderText(*attempt.heldBy) + " is receiving with " + folder.string() +
                             ", which was replaced while this "
                             "receiver ran"
                       : "the receiver's lock in the data folder " + folder.string() +
                             " cannot be held again (" + attempt.error + ")";
    if (told_) told_(outcome);
}

}  // namespace vellox::companion
