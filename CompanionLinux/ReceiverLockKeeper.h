#pragma once

#include "CompanionLinux/InstanceLock.h"
#include "Platform/FolderWatcher.h"
#include "Platform/SerialQueue.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vellox::companion {

// Keeps a running receiver's lock on the file at the lock's path. The data folder removed and
// made again (with a folder above it, or copied back from a backup), or a link on its path
// re-pointed, leaves the lock on a file no other start finds, so another receiver could start
// beside this one: once a folder is at the path again, the lock is taken there again. When
// another process took it first, or it cannot be taken, this receiver is to stop: `told` says so,
// once, and the keeper looks no more. A receiver that started without the lock (its folder could
// hold none: no right to write, a read-only disk) takes it at the lock's path as soon as it can.
// Lives on its queue: made and destroyed there; `told` runs there.
class ReceiverLockKeeper {
public:
    struct Outcome {
        enum class Kind : uint8_t {
            retaken,  // held again, on the file now at the path, or held at last
            lost,     // held by another process, or not to be held there: stop receiving
        };
        Kind kind = Kind::retaken;
        std::filesystem::path folder;                 // the lock's, the data folder
        std::optional<InstanceLock::Holder> takenBy;  // lost to this process
        std::string error;                            // lost for this reason otherwise
        bool withoutLock = false;  // lost by a receiver that ran without the lock till then
        // One line for the log: what happened, with the folder.
        std::string text;
        bool operator==(const Outcome&) const = default;
    };

    // Watches the lock's folder through `watchers` (made on `queue`). A null lock keeps nothing,
    // unless `fileToTake` names the lock file to take once it can be. `standIn`, the receivers'
    // stand-in for the lock file (acquireReceiverLock), is held until the lock is lost.
    ReceiverLockKeeper(platform::SerialQueue& queue, std::unique_ptr<InstanceLock> lock,
                       std::string program, const platform::FolderWatcherFactory& watchers,
                       std::function<void(const Outcome&)> told,
                       std::filesystem::path fileToTake = {},
                       std::unique_ptr<InstanceLock> standIn = nullptr);
    ~ReceiverLockKeeper();
    ReceiverLockKeeper(const ReceiverLockKeeper&) = delete;
    ReceiverLockKeeper& operator=(const ReceiverLockKeeper&) = delete;

    // Looks at the lock's path now; the watch does after every change in or above the folder.
    void check();

    // The lock held; null once lost.
    const InstanceLock* lock() const { return lost_ ? nullptr : lock_.get(); }

private:
    void takeAtLast();

    std::unique_ptr<InstanceLock> lock_;
    std::unique_ptr<InstanceLock> standIn_;
    std::filesystem::path fileToTake_;
    std::string program_;
    std::function<void(const Outcome&)> told_;
    std::unique_ptr<platform::FolderWatcher> watch_;
    bool lost_ = false;
};

}  // namespace vellox::companion
