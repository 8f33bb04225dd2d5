#pragma once

#include "Platform/FolderWatcher.h"

#include <optional>
#include <string>
#include <vector>

namespace vellox::platform {

// Watches folders through one inotify descriptor for entries created, deleted, moved or written
// (a file closed after writing: a write in place is a change too), and follows each folder by its
// path: the folder moved away or deleted, itself or with a folder above it, or another renamed
// into its place or a place above it (a symbolic link on the path re-pointed), is a change; the
// nearest folder above it that is still there is then watched for the path to come back down to
// it (the same folder, or another one put in its place, however many folders on the way were
// removed and made again), and that is a change again. Every change re-arms the quiet delay, so a
// burst (an app being installed writes many entries) runs the change action once, that long after
// the last event; with no delay the action is posted at once. Lives on its queue: made, stopped and
// destroyed there; the action runs there.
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
    // The folders at their paths now (the others are awaited).
    std::size_t foldersPresent() const;

    // Makes InotifyFolderWatcher instances.
    static FolderWatcherFactory factory();

private:
    // A folder above a followed one, watched for it or the next folder on the path being moved,
    // removed or renamed over (which takes the path away from everything below, or puts another
    // folder there) and, when it is the nearest one there, for the next folder on the path to
    // appear in it.
    struct Above {
        int watch = -1;
        std::string next;  // the name on the path just below it
    };
    struct Folder {
        std::filesystem::path path;
        int watch = -1;            // on the folder, while it is at its path
        std::vector<Above> above;  // nearest first
    };

    void drain();
    // True when the event changes what is at one of the folders' paths.
    bool handle(int watch, uint32_t mask, const char* name);
    // Watches the folder at its path again and every folder above it, or, while it is not there,
    // the ones above it that are. True when what is watched at the folder's path changed (it
    // went, came, or is another folder now).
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
