#pragma once

#include "Platform/FolderWatcher.h"

#include <optional>

namespace vellox::platform {

// Watches folders through one inotify descriptor for entries created, deleted or moved, and for
// the folder itself being deleted or moved. Every event re-arms the quiet delay, so a burst (an
// app being installed writes many entries) runs the change action once, that long after the last
// event; with no delay the action is posted at once. Lives on its queue: made, stopped and
// destroyed there; the action runs there.
class InotifyFolderWatcher final : public FolderWatcher {
public:
    // Folders that cannot be watched (missing, not folders, no permission) are skipped. Without a
    // single watched folder the action never runs.
    InotifyFolderWatcher(SerialQueue& queue, const std::vector<std::filesystem::path>& folders,
                         uint64_t quietNanos, std::function<void()> changed);
    ~InotifyFolderWatcher() override;
    void stop() override;

    std::size_t watchedFolders() const { return watched; }

    // Makes InotifyFolderWatcher instances.
    static FolderWatcherFactory factory();

private:
    void drain();

    SerialQueue& queue;
    uint64_t quietNanos;
    std::function<void()> changed;
    int fd = -1;
    std::size_t watched = 0;
    std::unique_ptr<QueueSource> source;
    std::optional<DelayedItem> pending;
};

}  // namespace vellox::platform
