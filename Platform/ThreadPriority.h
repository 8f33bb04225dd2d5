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

// Raises the scheduling priority of a thread for its role. A thread of ours calls
// raiseCurrentThread once, on itself, when it starts (a queue as its first task); threads that a
// library starts inside itself (an encoder's workers) never ask, so their owner raises them by
// their kernel thread id. A refusal is not an error: the thread runs on as it was. Never throws;
// may wait on the system briefly (a bus call), never long.
class ThreadPriority {
public:
    virtual ~ThreadPriority() = default;
    virtual ThreadPriorityGrant raiseCurrentThread(ThreadRole role) = 0;
    // `thread` is a kernel thread id of this process (currentThreadId of that thread).
    virtual ThreadPriorityGrant raiseThread(ThreadRole role, uint64_t thread) = 0;
};

// The kernel's id of the calling thread, as the scheduler and RealtimeKit name it.
uint64_t currentThreadId();

// Finds the threads that one call on the calling thread starts (a library's workers, made inside
// the call): it lists the process's threads when made, and `started` lists those that are new
// and carry the calling thread's name, which a new thread takes from the thread that made it.
// Threads made meanwhile by threads of another name are left out. Reads /proc/self/task; finds
// nothing where that cannot be read.
class StartedThreads {
public:
    StartedThreads();
    // Kernel thread ids, ascending.
    std::vector<uint64_t> started() const;

private:
    std::string name_;
    std::vector<uint64_t> before_;
};

// The role's name in log lines ("pen road", "display capture", "display encode").
std::string_view threadRoleName(ThreadRole role);

// The name the kernel keeps for a thread of this process (15 characters at most, what `ps -L`
// shows); empty when it cannot be read.
std::string threadName(uint64_t thread);

// Whether the thread `thread` (a kernel id of this process) runs at a lower scheduling priority
// than the calling thread: the scheduler would run the caller, or any thread of its rank, before
// it. A thread that waits on another waits only on one that is not below it: otherwise a busy
// desktop starves the one it waits on, and it waits with it. False when either cannot be read.
bool runsBelowCallingThread(uint64_t thread);

// Asks nothing of the system: remembers which thread asked for which role, and grants what a test
// sets.
class MemoryThreadPriority final : public ThreadPriority {
public:
    struct Request {
        ThreadRole role;
        // The asking thread; a default id when another thread was raised by its kernel id.
        std::thread::id thread;
        uint64_t threadId = 0;  // the kernel's id of the raised thread
    };

    ThreadPriorityGrant raiseCurrentThread(ThreadRole role) override;
    ThreadPriorityGrant raiseThread(ThreadRole role, uint64_t thread) override;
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
// Whether a priority is installed: a thread that started before it was asks once it is.
bool threadPriorityInstalled();
// Asks the installed priority for each of these threads of the process; nothing when none is
// installed.
void raiseThreads(ThreadRole role, const std::vector<uint64_t>& threads);

}  // namespace vellox::platform
