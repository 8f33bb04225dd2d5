#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace vellox::app {

// Watches, on a thread of its own, for a stop signal that the main loop does not take in time.
// Qt draws the windows on the main thread and writes each repaint to their X server: a server
// that another client holds grabbed, or that is stopped, reads nothing, and the main thread waits
// in the middle of a repaint for as long as the server stands still, with the stop signal unread.
//
// Once one of `descriptors` (the signalfd and eventfd the main loop reads its stop signals from)
// turns readable, every wait on an X server that does not answer ends at once but for the
// releases the ordered end owes (XConnection::stopWaitingBut), as the main loop does when it
// takes the signal. Should the main loop not have begun its end (endBegun) within `within`,
// `letGo` runs on this thread: it lets go of the windows' connection, so that the main thread's
// wait ends and the main loop ends the program in order; the windows have no part in that end.
// Once, for the first signal. Made and destroyed on the main thread.
class StopSignalWatch {
public:
    StopSignalWatch(std::vector<int> descriptors, std::chrono::milliseconds within,
                    std::function<void()> letGo);
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

    // The main loop has begun the program's end. Any thread.
    void endBegun();

private:
    void watch(std::vector<int> descriptors, std::chrono::milliseconds within,
               std::function<void()> letGo);

    int begun_ = -1;   // an eventfd: readable once the end began
    int ending_ = -1;  // an eventfd: readable once this watch goes
    std::thread thread_;
};

}  // namespace vellox::app
