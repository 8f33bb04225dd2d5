#include "Platform/ThreadPriority.h"

namespace vellox::platform {

std::string_view threadRoleName(ThreadRole role) {
    switch (role) {
    case ThreadRole::penRoad: return "pen road";
    case ThreadRole::displayCapture: return "display capture";
    case ThreadRole::displayEncode: return "display encode";
    }
    return "thread";
}

ThreadPriorityGrant MemoryThreadPriority::raiseCurrentThread(ThreadRole role) {
    std::lock_guard guard(mutex_);
    requests_.push_back({role, std::this_thread::get_id()});
    return grant_;
}

std::vector<MemoryThreadPriority::Request> MemoryThreadPriority::requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
}

void MemoryThreadPriority::setGrant(ThreadPriorityGrant grant) {
    std::lock_guard guard(mutex_);
    grant_ = std::move(grant);
}

namespace {

// Written once before the threads that read it start; locked so a late install is still safe.
struct Installed {
    std::mutex mutex;
    std::shared_ptr<ThreadPriority> priority;
};

Installed& installed() {
    static Installed one;
    return one;
}

}  // namespace

void installThreadPriority(std::shared_ptr<ThreadPriority> priority) {
    Installed& one = installed();
    std::lock_guard guard(one.mutex);
    one.priority = std::move(priority);
}

ThreadPriorityGrant raiseThisThread(ThreadRole role) {
    std::shared_ptr<ThreadPriority> priority;
    {
        Installed& one = installed();
        std::lock_guard guard(one.mutex);
        priority = one.priority;
    }
    if (priority) return priority->raiseCurrentThread(role);
    return {ThreadPriorityGrant::Kind::unchanged, 0, "no priority installed"};
}

}  // namespace vellox::platform
