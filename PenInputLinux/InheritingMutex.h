#pragma once

#include <pthread.h>

namespace vellox::probe {

// A mutex whose holder runs, while it holds it, at the priority of the highest thread waiting for
// it (priority inheritance): a real-time thread that takes it never waits behind a holder that a
// busy desktop keeps from running. For locks shared by the pen's road with threads that may run
// below it. Lockable, for std::lock_guard and std::unique_lock.
class InheritingMutex {
public:
    InheritingMutex();
    ~InheritingMutex();
    InheritingMutex(const InheritingMutex&) = delete;
    InheritingMutex& operator=(const InheritingMutex&) = delete;

    void lock();
    // Takes it only when it is free; whether it did. Never waits.
    bool try_lock();
    void unlock();

private:
    pthread_mutex_t mutex;
};

}  // namespace vellox::probe
