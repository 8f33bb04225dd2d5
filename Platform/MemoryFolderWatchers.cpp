/*
 * Hands out folder watchers that are triggered by hand. The factory fills a shared Watch record
 * that the returned watcher owns, while the registry refers to it only weakly. change() picks the
 * records that list the folder and posts their action on their own queue after the quiet delay;
 * stopping or destroying the watcher cancels what is pending.
 */
#include "Platform/MemoryFolderWatchers.h"

#include <algorithm>
#include <optional>

namespace vellox::platform {

struct MemoryFolderWatchers::State {
    struct Watch {
        SerialQueue* queue = nullptr;
        std::vector<std::filesystem::path> folders;
        uint64_t quietNanos = 0;
        std::function<void()> changed;
        bool stopped = false;
        std::optional<DelayedItem> pending;
    };
    std::vector<std::weak_ptr<Watch>> watches;
};

namespace {

class MemoryFolderWatcher final : public FolderWatcher {
public:
    explicit MemoryFolderWatcher(std::shared_ptr<MemoryFolderWatchers::State::Watch> watch)
        : watch_(std::move(watch)) {}
    ~MemoryFolderWatcher() override { stop(); }
    void stop() override {
        watch_->stopped = true;
        if (watch_->pending) watch_->pending->cancel();
        watch_->pending.reset();
    }

private:
    std::shared_ptr<MemoryFolderWatchers::State::Watch> watch_;
};

}  // namespace

MemoryFolderWatchers::MemoryFolderWatchers() : state_(std::make_shared<State>()) {}

FolderWatcherFactory MemoryFolderWatchers::factory() {
    // Held weakly, so a factory that outlives the registry still returns a watcher, though one
    // that no change can reach.
    std::weak_ptr<State> weak = state_;
    return [weak](SerialQueue& queue, const std::vector<std::filesystem::path>& folders,
                  uint64_t quietNanos,
                  std::function<void()> changed) -> std::unique_ptr<FolderWatcher> {
        auto watch = std::make_shared<State::Watch>();
        watch->queue = &queue;
        watch->folders = folders;
        watch->quietNanos = quietNanos;
        watch->changed = std::move(changed);
        if (auto state = weak.lock()) state->watches.push_back(watch);
        return std::make_unique<MemoryFolderWatcher>(watch);
    };
}

void MemoryFolderWatchers::change(const std::filesystem::path& folder) {
    for (const auto& weak : state_->watches) {
        auto watch = weak.lock();
        if (!watch || watch->stopped) continue;
        // Paths are compared as given: a subfolder or another spelling of the same folder does not
        // match.
        if (std::find(watch->folders.begin(), watch->folders.end(), folder) == watch->folders.end())
            continue;
        // Another change restarts the delay: with a quiet time of 100, changes at 0 and 60 give
        // one run, due at 160.
        if (watch->pending) watch->pending->cancel();
        std::weak_ptr<State::Watch> held = watch;
        watch->pending = watch->queue->postAfter(watch->quietNanos, [held] {
            auto live = held.lock();
            if (!live || live->stopped) return;
            // Cleared before the action, which may itself call change(); clearing afterwards would
            // drop the item that call had just posted.
            live->pending.reset();
            if (live->changed) live->changed();
        });
    }
}

std::size_t MemoryFolderWatchers::liveWatchers() const {
    return static_cast<std::size_t>(
        std::count_if(state_->watches.begin(), state_->watches.end(), [](const auto& weak) {
            auto watch = weak.lock();
            return watch && !watch->stopped;
        }));
}

}  // namespace vellox::platform
