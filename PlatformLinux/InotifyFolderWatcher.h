#pragma once

#include "Platform/FolderWatcher.h"

#include <optional>
#include <vector>

namespace vellox::platform {

// Watches folders through one inotify descriptor for entries created, deleted, moved or written
// (a file closed after writing: a write in place is a change too), and follows each folder by its
// path: the folder moved away or deleted is a change, its parent folder is watched for it to come
// back (the same folder, or another one put in its place), and that is a change again. Every change
// re-arms the quiet delay, so a burst (an app being installed writes many entries) runs the change
// action once, that long after the last event; with no delay the action is posted at once. Lives on
// its queue: made, stopped and destroyed there; the action runs there.
class InotifyFolderWatcher final : public FolderWatcher {
public:
    // Folders that cannot be watched (missing, not folders, no permission) are skipped. Without a
    // single watched folder the action never runs.
    InotifyFolderWatcher(SerialQueue& queue, const std::vector<std::filesystem::path>& folders,
                         uint64_t quietNanos, std::function<void()> changed);
    ~InotifyFolderWatcher() override;
    void stop() override;

    // The folders followed (whether each is at its path now or awaited there).
    std::size_t watchedFolders() const { return folders.size(); }

    // Makes InotifyFolderWatcher instances.
    static FolderWatcherFactory factory();

private:
    struct Folder {
        std::filesystem::path path;
        int watch = -1;   // on the folder, while it is at its path
        int parent = -1;  // on its parent, while the folder is awaited there
    };

    void drain();
    // True when the event changes what is at one of the folders' paths.
    bool handle(int watch, uint32_t mask, const char* name);
    // Watches the folder at its path again, or else its parent for it to come back. True when
    // the folder is watched.
    bool follow(Folder& folder);
    void forget(int watch);
    void scheduleChange();

    SerialQueue& queue;
    uint64_t quietNanos;
    std::function<void()> changed;
    int fd = -1;
    std::vector<Folder> folders;
    std::unique_ptr<QueueSource> source;
    std::optional<DelayedItem> pending;
};

}  // namespace vellox::platform
