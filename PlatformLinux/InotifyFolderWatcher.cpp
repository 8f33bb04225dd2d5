#include "PlatformLinux/InotifyFolderWatcher.h"

#include <algorithm>
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace vellox::platform {

namespace {

constexpr uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A folder above a followed one is watched only for the path through it going away or changing:
// itself, or the next folder on the path removed or moved out of it, or another entry renamed
// over it (`ln -sfn` re-points a link on the path so). The removal is told at once, where a
// folder's own removal is told only once nothing holds it (a file open in it, as the receiver's
// lock file is, holds it and every folder above it). Whatever else this descriptor watches there
// is kept.
constexpr uint32_t aboveEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_DELETE | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD;
// The nearest one there while the followed folder is not is watched for the path coming back too.
constexpr uint32_t awaitingEvents = aboveEvents | IN_CREATE | IN_MOVED_TO;
constexpr uint32_t goneEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;

// The path as it is followed: no "." or "..", no trailing separator.
std::filesystem::path followed(const std::filesystem::path& folder) {
    std::filesystem::path path = folder.lexically_normal();
    if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
    return path;
}

bool isFolder(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

}  // namespace

InotifyFolderWatcher::InotifyFolderWatcher(SerialQueue& queue,
                                           const std::vector<std::filesystem::path>& folders,
                                           uint64_t quietNanos, std::function<void()> changed)
    : queue(queue), quietNanos(quietNanos), changed(std::move(changed)) {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    for (const auto& folder : folders) {
        this->folders.push_back(Folder{followed(folder), -1, {}});
        (void)follow(this->folders.back());
        if (this->folders.back().watch >= 0) continue;
        // Not there now: skipped, with the watches taken above it.
        const std::vector<Above> above = std::move(this->folders.back().above);
        this->folders.pop_back();
        for (const Above& each : above)
            forget(each.watch);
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

std::size_t InotifyFolderWatcher::foldersPresent() const {
    std::size_t present = 0;
    for (const Folder& folder : folders) {
        if (folder.watch >= 0) ++present;
    }
    return present;
}

bool InotifyFolderWatcher::handle(int watch, uint32_t mask, const char* name) {
    if ((mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost: every path is walked again, and everything looked at again.
        for (Folder& folder : folders)
            (void)follow(folder);
        return true;
    }
    bool change = false;
    for (Folder& folder : folders) {
        if (folder.watch == watch) {
            change = true;
            // Gone from its path: a watch on a folder moved away would go on following it there.
            if ((mask & goneEvents) != 0) (void)follow(folder);
            continue;
        }
        // A folder above it went (taking the path with it), or the next one down the path came.
        const bool onThePath =
            std::any_of(folder.above.begin(), folder.above.end(), [&](const Above& above) {
                return above.watch == watch &&
                       ((mask & goneEvents) != 0 || (name != nullptr && above.next == name));
            });
        if (onThePath) change = follow(folder) || change;
    }
    return change;
}

bool InotifyFolderWatcher::follow(Folder& folder) {
    const int before = folder.watch;
    // Every watch the folder held or takes on the way: those it no longer needs are let go.
    std::vector<int> touched{folder.watch};
    for (const Above& above : folder.above)
        touched.push_back(above.watch);
    int watch = -1;
    std::vector<Above> above;
    // A folder on the path may appear after the watch below it failed and before the one above
    // it was taken: its event was then missed, and the path is walked again.
    for (int walk = 0; walk < 4; ++walk) {
        watch = inotify_add_watch(fd, folder.path.c_str(), folderEvents);
        touched.push_back(watch);
        above.clear();
        std::filesystem::path awaited;
        std::filesystem::path below = folder.path;
        for (std::filesystem::path at = below.parent_path(); !at.empty(); at = at.parent_path()) {
            const bool nearest = watch < 0 && awaited.empty();
            const int taken =
                inotify_add_watch(fd, at.c_str(), nearest ? awaitingEvents : aboveEvents);
            touched.push_back(taken);
            if (taken >= 0) {
                above.push_back(Above{taken, below.filename().string()});
                if (nearest) awaited = below;
            }
            if (at == at.parent_path()) break;  // the root
            below = at;
        }
        if (watch >= 0 || awaited.empty() || !isFolder(awaited)) break;
    }
    folder.watch = watch;
    folder.above = std::move(above);
    for (const int each : touched)
        forget(each);
    return folder.watch != before;
}

void InotifyFolderWatcher::forget(int watch) {
    if (watch < 0) return;
    for (const Folder& folder : folders) {
        if (folder.watch == watch) return;
        for (const Above& above : folder.above) {
            if (above.watch == watch) return;
        }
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
