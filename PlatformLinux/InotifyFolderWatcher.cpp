#include "PlatformLinux/InotifyFolderWatcher.h"

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace vellox::platform {

namespace {
constexpr uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
}  // namespace

InotifyFolderWatcher::InotifyFolderWatcher(SerialQueue& queue,
                                           const std::vector<std::filesystem::path>& folders,
                                           uint64_t quietNanos, std::function<void()> changed)
    : queue(queue), quietNanos(quietNanos), changed(std::move(changed)) {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    for (const auto& folder : folders)
        if (inotify_add_watch(fd, folder.c_str(), watchedEvents) >= 0) ++watched;
    if (watched == 0) {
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
    // Which entry changed does not matter: the action rescans everything.
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            any = true;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    if (!any) return;
    if (pending) pending->cancel();
    pending = queue.postAfter(quietNanos, [this] {
        pending.reset();
        if (changed) changed();
    });
}

}  // namespace vellox::platform
