#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vellox::app {

// Keeps the program's end from waiting on the windows' X server. Qt draws the windows on the main
// thread and writes each repaint to their server: a server that another client holds grabbed, or
// that is stopped, reads nothing, and the main thread waits in the middle of a repaint for as long
// as the server stands still, with a stop signal unread, or with the end said but the windows not
// yet torn down.
//
// On a thread of its own it watches the termination signals (a signalfd of its own over the
// blocked ones, and the SIGXCPU relay). Once one waits, every wait on an X server that does not
// answer ends at once but for the releases the ordered end owes (XConnection::stopWaitingBut), as
// the main loop does when it takes the signal; should the main loop not have begun the end
// (endBegun) within `taken`, `letGo` runs on this thread. Once the end has been said (endSaid),
// the process has `gone` to be gone (this watch destroyed) before `letGo` runs. `letGo` lets go
// of the windows' connection: Qt's wait ends, and the program ends without the windows. At most
// once. Made and destroyed on the main thread.
class StopSignalWatch {
public:
    StopSignalWatch(std::chrono::milliseconds taken, std::chrono::milliseconds gone,
                    std::function<void()> letGo);
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

    // The main loop has begun the program's end. Any thread.
    void endBegun();
    // The program's end is said: what it held is let go. Any thread.
    void endSaid();

private:
    void watch(std::chrono::milliseconds taken, std::chrono::milliseconds gone,
               const std::function<void()>& letGo);

    int signals_ = -1;  // a signalfd over the blocked termination signals, never read here
    int cpuTime_ = -1;  // the SIGXCPU relay's eventfd, never read here
    int begun_ = -1;    // eventfds, readable once the end began, was said, or this watch goes
    int said_ = -1;
    int ending_ = -1;
    std::thread thread_;
};

}  // namespace vellox::app
