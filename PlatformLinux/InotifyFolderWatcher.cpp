#include "PlatformLinux/InotifyFolderWatcher.h"

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace vellox::platform {

namespace {

constexpr uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A folder's parent is watched only for the folder coming back; whatever else this descriptor
// watches there is kept.
constexpr uint32_t parentEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD;
constexpr uint32_t goneEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;

}  // namespace

InotifyFolderWatcher::InotifyFolderWatcher(SerialQueue& queue,
                                           const std::vector<std::filesystem::path>& folders,
                                           uint64_t quietNanos, std::function<void()> changed)
    : queue(queue), quietNanos(quietNanos), changed(std::move(changed)) {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    for (const auto& folder : folders) {
        const int watch = inotify_add_watch(fd, folder.c_str(), folderEvents);
        if (watch >= 0) this->folders.push_back(Folder{folder, watch, -1});
    }
    if (this->folders.empty()) {
        close(fd);
        fd = -1;
        return;
    }
    const int descriptor = fd;
    source = queue.readSource(
        fd, [this] { drain(); }, [descriptor] { close(descriptor); });
}

FolderWatcherFactory InotifyFolderWatcher::factory() {
    return
        [](SerialQueue& queue, const std::vector<std::filesystem::path>& folders,
           uint64_t quietNanos, std::function<void()> changed) -> std::unique_ptr<FolderWatcher> {
            return std::make_unique<InotifyFolderWatcher>(queue, folders, quietNanos,
                                                          std::move(changed));
        };
}

InotifyFolderWatcher::~InotifyFolderWatcher() {
    stop();
}

void InotifyFolderWatcher::stop() {
    if (pending) pending->cancel();
    pending.reset();
    // The source's cancel handler closes the descriptor once the queue has let go of it.
    if (source) source->cancel();
    source.reset();
    fd = -1;
}

void InotifyFolderWatcher::drain() {
    // Which entry changed does not matter: the action looks at everything again.
    alignas(inotify_event) char buffer[4096];
    bool change = false;
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            for (ssize_t offset = 0; offset < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                change = handle(event->wd, event->mask, event->len > 0 ? event->name : nullptr) ||
                         change;
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    if (change) scheduleChange();
}

bool InotifyFolderWatcher::handle(int watch, uint32_t mask, const char* name) {
    if ((mask & IN_Q_OVERFLOW) != 0) return true;  // events were lost: look again
    bool change = false;
    for (Folder& folder : folders) {
        if (folder.watch == watch) {
            change = true;
            if ((mask & goneEvents) == 0) continue;
            // Gone from its path: a watch on a folder moved away would go on following it there.
            folder.watch = -1;
            forget(watch);
            follow(folder);
        } else if (folder.parent == watch && folder.watch < 0 && name != nullptr &&
                   folder.path.filename() == name) {
            change = follow(folder) || change;
        }
    }
    return change;
}

bool InotifyFolderWatcher::follow(Folder& folder) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int watch = inotify_add_watch(fd, folder.path.c_str(), folderEvents);
        if (watch >= 0) {
            folder.watch = watch;
            forget(std::exchange(folder.parent, -1));
            return true;
        }
        if (folder.parent >= 0) return false;
        // Awaited in its parent; it may have come back before the parent was watched.
        folder.parent = inotify_add_watch(fd, folder.path.parent_path().c_str(), parentEvents);
        if (folder.parent < 0) return false;
    }
    return false;
}

void InotifyFolderWatcher::forget(int watch) {
    if (watch < 0) return;
    for (const Folder& folder : folders) {
        if (folder.watch == watch || folder.parent == watch) return;
    }
    inotify_rm_watch(fd, watch);
}

void InotifyFolderWatcher::scheduleChange() {
    if (pending) pending->cancel();
    pending = queue.postAfter(quietNanos, [this] {
        pending.reset();
        if (changed) changed();
    });
}

}  // namespace vellox::platform
