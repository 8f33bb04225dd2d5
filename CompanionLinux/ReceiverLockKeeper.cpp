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
                                       std::function<void(const Outcome&)> told)
    : lock_(std::move(lock)), program_(std::move(program)), told_(std::move(told)) {
    if (!lock_ || !watchers) return;
    watch_ = watchers(queue, {lock_->file().parent_path()}, quietNanos, [this] { check(); });
}

ReceiverLockKeeper::~ReceiverLockKeeper() {
    if (watch_) watch_->stop();
}

void ReceiverLockKeeper::check() {
    if (!lock_ || lost_ || lock_->atItsPath()) return;
    const std::filesystem::path file = lock_->file();
    const std::filesystem::path folder = file.parent_path();
    // Away for now (a sync or backup tool): nothing is made in its place meanwhile.
    if (!isFolder(folder)) return;
    InstanceLock::Attempt attempt = InstanceLock::acquire(file, program_, false);
    if (attempt.lock) {
        lock_ = std::move(attempt.lock);
        Outcome outcome;
        outcome.folder = folder;
        outcome.text = "the data folder " + folder.string() +
                       " was replaced; the receiver's lock is held in the one there now";
        if (told_) told_(outcome);
        return;
    }
    if (!attempt.heldBy && !isFolder(folder)) return;  // gone again meanwhile
    lost_ = true;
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
