#pragma once

#include "Platform/SerialQueue.h"
#include "VelloxCompanion/SystemAdapters.h"

namespace vellox::companion {

// Watches folders through one inotify descriptor for entries created, deleted or moved, and for
// the folder itself being deleted or moved. Every event re-arms a one-second delay, so a burst (an
// app being installed writes many entries) runs the change action once, a second after the last
// event. Lives on its queue: made, stopped and destroyed there; the action runs there.
class InotifyFolderWatcher final : public FolderWatcher {
public:
    // Folders that cannot be watched (missing, not folders, no permission) are skipped. Without a
    // single watched folder the action never runs.
    InotifyFolderWatcher(platform::SerialQueue& queue,
                         const std::vector<std::filesystem::path>& folders,
                         std::function<void()> changed);
    ~InotifyFolderWatcher() override;
    void stop() override;

    std::size_t watchedFolders() const { return watched; }

private:
    void drain();

    platform::SerialQueue& queue;
    std::function<void()> changed;
    int fd = -1;
    std::size_t watched = 0;
    std::unique_ptr<platform::QueueSource> source;
    std::optional<platform::DelayedItem> pending;
};

}  // namespace vellox::companion
