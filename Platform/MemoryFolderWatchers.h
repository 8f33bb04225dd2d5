#pragma once

#include "Platform/FolderWatcher.h"

#include <cstddef>
#include <memory>

namespace vellox::platform {

// The folder watchers of the tests: every watcher the factory makes is kept here, and a change
// the test reports in a folder runs the action of each live watcher of it (after its quiet delay,
// on its queue).
class MemoryFolderWatchers {
public:
    MemoryFolderWatchers();

    FolderWatcherFactory factory();
    // As if an entry of the folder had been added or removed.
    void change(const std::filesystem::path& folder);
    // Watchers made and not yet stopped.
    std::size_t liveWatchers() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vellox::platform
