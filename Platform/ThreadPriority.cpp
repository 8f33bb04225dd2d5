#include "Platform/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>

namespace vellox::platform {

std::string_view threadRoleName(ThreadRole role) {
    switch (role) {
    case ThreadRole::penRoad: return "pen road";
    case ThreadRole::displayCapture: return "display capture";
    case ThreadRole::displayEncode: return "display encode";
    }
    return "thread";
}

uint64_t currentThreadId() {
    return static_cast<uint64_t>(gettid());
}

namespace {

// A thread's name as the kernel keeps it (15 characters); empty when it cannot be read.
std::string nameOfTask(const std::string& task) {
    std::ifstream file("/proc/self/task/" + task + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// The kernel ids of the process's threads, ascending, with the name of each when `named`.
std::vector<std::pair<uint64_t, std::string>> processThreads(bool named) {
    std::vector<std::pair<uint64_t, std::string>> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string task = entry.path().filename().string();
        uint64_t id = 0;
        const auto [end, failure] = std::from_chars(task.data(), task.data() + task.size(), id);
        if (failure != std::errc() || end != task.data() + task.size()) continue;
        threads.emplace_back(id, named ? nameOfTask(task) : std::string());
    }
    std::sort(threads.begin(), threads.end());
    return threads;
}

// Where a thread stands in the scheduler's order: every real-time thread above every other, the
// higher priority first; below them a lower nice level first, and an idle thread last.
std::optional<int> rankOf(pid_t thread) {
    const int policy = sched_getscheduler(thread);
    if (policy < 0) return std::nullopt;
    switch (policy & ~SCHED_RESET_ON_FORK) {
    case SCHED_FIFO:
    case SCHED_RR: {
        sched_param param{};
        if (sched_getparam(thread, &param) != 0) return std::nullopt;
        return 1000 + param.sched_priority;
    }
    case SCHED_IDLE: return -1000;
    default: {
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
        if (nice == -1 && errno != 0) return std::nullopt;
        return -nice;
    }
    }
}

}  // namespace

std::string threadName(uint64_t thread) {
    return nameOfTask(std::to_string(thread));
}

bool runsBelowCallingThread(uint64_t thread) {
    const std::optional<int> caller = rankOf(0);
    const std::optional<int> other = rankOf(static_cast<pid_t>(thread));
    return caller && other && *other < *caller;
}

StartedThreads::StartedThreads() : name_(nameOfTask(std::to_string(currentThreadId()))) {
    for (const auto& thread : processThreads(false))
        before_.push_back(thread.first);
}

std::vector<uint64_t> StartedThreads::started() const {
    std::vector<uint64_t> found;
    if (name_.empty()) return found;
    for (const auto& [id, name] : processThreads(true)) {
        // A thread that has ended since is gone from the list with its name; one whose name
        // could not be read (it ended while listed) is left out.
        if (!std::binary_search(before_.begin(), before_.end(), id) && name == name_)
            found.push_back(id);
    }
    return found;
}

ThreadPriorityGrant MemoryThreadPriority::raiseCurrentThread(ThreadRole role) {
    std::lock_guard guard(mutex_);
    requests_.push_back({role, std::this_thread::get_id(), currentThreadId()});
    return grant_;
}

ThreadPriorityGrant MemoryThreadPriority::raiseThread(ThreadRole role, uint64_t thread) {
    std::lock_guard guard(mutex_);
    requests_.push_back({role, std::thread::id(), thread});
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

bool threadPriorityInstalled() {
    Installed& one = installed();
    std::lock_guard guard(one.mutex);
    return one.priority != nullptr;
}

void raiseThreads(ThreadRole role, const std::vector<uint64_t>& threads) {
    std::shared_ptr<ThreadPriority> priority;
    {
        Installed& one = installed();
        std::lock_guard guard(one.mutex);
        priority = one.priority;
    }
    if (!priority) return;
    for (uint64_t thread : threads)
        priority->raiseThread(role, thread);
}

}  // namespace vellox::platform
