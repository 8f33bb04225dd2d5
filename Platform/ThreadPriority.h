#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vellox::platform {

// Which work a thread carries, and so how much it may ask of the scheduler: the pen's road (the
// receiver's queue, which reads the cable and the Wi-Fi datagrams and posts the events) comes
// first; Display mode's capture and encode threads come after it and before everything else.
enum class ThreadRole : uint8_t { penRoad, displayCapture, displayEncode };

// What a thread was given when it asked.
struct ThreadPriorityGrant {
    enum class Kind : uint8_t { realtime, raisedNice, unchanged };
    Kind kind = Kind::unchanged;
    // The real-time priority, or the nice level for raisedNice.
    int level = 0;
    // Who granted it ("RealtimeKit", "sched_setscheduler"), or why nothing was.
    std::string how;

    bool operator==(const ThreadPriorityGrant&) const = default;
};

// Raises the scheduling priority of the calling thread for its role. A thread calls it once, on
// itself, when it starts (a queue as its first task). A refusal is not an error: the thread runs
// on as it was. Never throws; may wait on the system briefly (a bus call), never long.
class ThreadPriority {
public:
    virtual ~ThreadPriority() = default;
    virtual ThreadPriorityGrant raiseCurrentThread(ThreadRole role) = 0;
};

// The role's name in log lines ("pen road", "display capture", "display encode").
std::string_view threadRoleName(ThreadRole role);

// Asks nothing of the system: remembers which thread asked for which role, and grants what a test
// sets.
class MemoryThreadPriority final : public ThreadPriority {
public:
    struct Request {
        ThreadRole role;
        std::thread::id thread;
    };

    ThreadPriorityGrant raiseCurrentThread(ThreadRole role) override;
    std::vector<Request> requests() const;

    void setGrant(ThreadPriorityGrant grant);

private:
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    ThreadPriorityGrant grant_;
};

// The priority every thread of this process asks, installed once by the program before its
// threads start. Libraries that own a thread (capture, the encoder) call raiseThisThread when it
// starts; with nothing installed it does nothing.
void installThreadPriority(std::shared_ptr<ThreadPriority> priority);
// Asks the installed priority for the calling thread; an unchanged grant when none is installed.
ThreadPriorityGrant raiseThisThread(ThreadRole role);

}  // namespace vellox::platform
