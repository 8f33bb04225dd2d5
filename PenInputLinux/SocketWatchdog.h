#pragma once

#include "PenInputLinux/InheritingMutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vellox::probe {

// Bounds the waits on one X server's socket: while a wait is armed and outlasts its bound, the
// watchdog's thread shuts the socket down, which ends the X library's wait with the connection in
// error. Once the program stops (stopAll), every wait under way and every later one lasts no
// longer than a server that answers needs. Safe from any thread.
class SocketWatchdog {
public:
    using Duration = std::chrono::steady_clock::duration;

    // How long a wait may last once the program stops.
    static constexpr Duration stoppingBound = std::chrono::milliseconds(500);

    // Watches the socket behind `fd`, a descriptor of its own that it closes as it goes: the
    // socket stays open while this lives, whoever else closes theirs.
    explicit SocketWatchdog(int fd);
    ~SocketWatchdog();
    SocketWatchdog(const SocketWatchdog&) = delete;
    SocketWatchdog& operator=(const SocketWatchdog&) = delete;

    // A wait begins that may last `bound`; one begun inside another bounds both anew.
    void arm(Duration bound);
    void disarm();
    // Whether a wait outlasted its bound: the socket is then shut down.
    bool fired() const;
    // Until when a wait that began at `began` with `bound` may last, the program's stop counted
    // as for an armed wait: for a wait its owner makes itself (polling the socket).
    std::chrono::steady_clock::time_point limitFrom(std::chrono::steady_clock::time_point began,
                                                    Duration bound) const;
    // Shuts the socket down now, as a wait that outlasted its bound does.
    void shutDownNow();

    // The program stops: every watchdog alive cuts the wait under way short, and later ones too.
    static void stopAll();
    // The program begins its ordered end: as stopAll, but the waits of watchdogs that carry
    // releases (carriesReleases) last until `grace` from now, so a server that stands still for a
    // moment still takes what the program lets go; stopAll ends that grace at once.
    static void stopAllBut(Duration grace);
    static bool stopping();
    // Whether the grace of stopAllBut still runs.
    static bool releasesMayWait();
    // This watchdog's waits carry releases the program owes.
    void carriesReleases();

private:
    void stop();
    // How long a wait begun now may last once the program stops.
    Duration stoppingLimit() const;
    void watch();

    const int fd;
    // Taken by every request of the pen's road (arm, disarm): it inherits, so the watch, which
    // runs below the road, never keeps a real-time thread waiting.
    mutable InheritingMutex lock;
    std::condition_variable_any changed;
    int waits = 0;
    std::chrono::steady_clock::time_point deadline;
    bool idle = false;
    // Written under the lock; read without it by every request of the pen's road (fired).
    std::atomic<bool> shutDown{false};
    bool ending = false;
    bool releases = false;
    std::thread thread;  // last: it starts once everything it reads is made
};

}  // namespace vellox::probe
