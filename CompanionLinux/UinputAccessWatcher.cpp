/*
 * Watches the folder that holds the node through inotify, since a watch on the node itself would
 * end when the node is removed. The constructor makes the instance, adds the folder watch and
 * hands the descriptor to a queue source; drain then empties it on a wake and runs the action at
 * most once per pass. A failed setup leaves no source, just the sentence for the log.
 */
#include "CompanionLinux/UinputAccessWatcher.h"

#include "Platform/SystemErrorText.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vellox::companion {

namespace {
constexpr uint32_t watchedEvents =
    IN_ATTRIB | IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

// Why inotify refused, in words: its per-user limits are the usual cause on a busy machine.
std::string refusal(const std::filesystem::path& folder, int error, bool makingInstance) {
    std::string text = "Cannot watch " + folder.string() + " for input access changes: ";
    if (makingInstance && error == EMFILE) {
        text += "the per-user inotify instance limit (fs.inotify.max_user_instances) or this "
                "program's open-file limit is reached";
    } else if (!makingInstance && error == ENOSPC) {
        text += "the per-user inotify watch limit (fs.inotify.max_user_watches) is reached";
    } else {
        text += platform::systemErrorText(error);
    }
    return text + "; input access is checked every half second instead.";
}

}  // namespace

UinputAccessWatcher::UinputAccessWatcher(platform::SerialQueue& queue,
                                         const std::filesystem::path& node,
                                         std::function<void()> changed)
    : queue_(queue), name_(node.filename().string()), changed_(std::move(changed)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        why_ = refusal(node.parent_path(), errno, true);
        return;
    }
    if (inotify_add_watch(fd_, node.parent_path().c_str(), watchedEvents) < 0) {
        why_ = refusal(node.parent_path(), errno, false);
        close(fd_);
        fd_ = -1;
        return;
    }
    // The cancel handler captures the number and not this object, so closing does not depend on
    // the watcher still being there.
    const int fd = fd_;
    source_ = queue_.readSource(
        fd, [this] { drain(); }, [fd] { close(fd); });
}

UinputAccessWatcher::~UinputAccessWatcher() {
    // The source's cancel handler closes the descriptor once the queue has let go of it.
    if (source_) source_->cancel();
}

void UinputAccessWatcher::drain() {
    alignas(inotify_event) char buffer[4096];
    bool ours = false;
    for (;;) {
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // The descriptor is non-blocking, so an emptied queue ends the loop with an error and does
        // not stall the serial queue.
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events about the folder itself carry no name (len 0) and are passed over; so are
            // those for its other entries.
            if (event->len > 0 && name_ == event->name) ours = true;
            // Records vary in size: len counts the name with its null padding, so header plus len
            // reaches the next one.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (ours && changed_) changed_();
}

}  // namespace vellox::companion
