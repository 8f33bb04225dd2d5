#pragma once

#include "Platform/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace vellox::platform {

// Watches folders for entries added, removed, renamed or written over in place (and a watched
// folder going away from its path, by itself or with a folder above it, and coming back however
// the path was made again), and runs its change action on the queue it was made for, once the
// folders have been quiet for the delay it was made with (at once with no delay). Which entry
// changed is not told: the owner looks again. Lives on that queue: made, stopped and destroyed
// there.
class FolderWatcher {
public:
    virtual ~FolderWatcher() = default;
    // Stops watching; a change action already scheduled is dropped. Destroying the watcher stops
    // it too.
    virtual void stop() = 0;
};

// Makes a watcher of the folders for a queue, with the quiet delay in nanoseconds. Folders that
// cannot be watched are skipped; with none left the action never runs.
using FolderWatcherFactory = std::function<std::unique_ptr<FolderWatcher>(
    SerialQueue& queue, const std::vector<std::filesystem::path>& folders, uint64_t quietNanos,
    std::function<void()> changed)>;

}  // namespace vellox::platform
