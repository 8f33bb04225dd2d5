#pragma once

#include "Platform/SerialQueue.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vellox::companion {

// Tells when the uinput node may have changed hands: created, replaced, removed, or its mode, owner
// or ACL changed (udev applying the uaccess rule, logind moving the seat to another user). The
// model's check then reads the right again at once, instead of at its next poll. Lives on its
// queue; the action runs there.
class UinputAccessWatcher {
public:
    // Watches `node`'s folder for that one entry; watches nothing when the folder cannot be
    // watched, and says why in whyNotWatching.
    UinputAccessWatcher(platform::SerialQueue& queue, const std::filesystem::path& node,
                        std::function<void()> changed);
    ~UinputAccessWatcher();
    UinputAccessWatcher(const UinputAccessWatcher&) = delete;
    UinputAccessWatcher& operator=(const UinputAccessWatcher&) = delete;

    bool watching() const { return source_ != nullptr; }
    // One line for the log when not watching ("… the per-user inotify instance limit …"), with
    // what happens instead; empty while watching.
    const std::string& whyNotWatching() const { return why_; }

private:
    void drain();

    platform::SerialQueue& queue_;
    std::string name_;
    std::function<void()> changed_;
    int fd_ = -1;
    std::string why_;
    std::unique_ptr<platform::QueueSource> source_;
};

}  // namespace vellox::companion
