#pragma once

#include "app/TerminationSignals.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace vellox::app {

// Keeps a stop from waiting on the main thread. Qt draws the windows on the main thread, and
// whatever holds that thread holds the program's ordered end with it: a repaint that waits on an
// X server another client holds grabbed, or that is stopped; a long call into a library (the
// accessibility bridge answering for a whole text); a busy loop.
//
// On a thread of its own it reads the process's termination signals the moment they come (a
// signalfd over the blocked ones, and the SIGXCPU relay), so that a second one is never lost in
// the first one while the main loop does not read, and hands the first to the main loop
// (handedOver); one sent to the main thread alone is read there. The first ends every wait on an
// X server that does not answer but for the releases the ordered end owes
// (XConnection::stopWaitingBut); a further one (SIGXCPU repeated by a CPU-time limit is none)
// ends those too (stopWaiting) and shortens every wait below.
//
// The program has one end, made once, on the main thread or here. The main thread claims it as
// it begins (beginEnd) and again as it says that everything is let go (endSaid); once this watch
// has taken it, both answer false, and the main thread then waits for the process to end
// (waitForTheEnd). This watch takes it when the main loop has not begun the end within `taken`
// of a stop signal (within a fifth of a second of a second one), has begun and not said it
// within `finished` (`taken` after a second signal), or hands it over (handOver); `inOrder` then
// runs here: it lets go of what the program holds and ends the process. Once the end is said, the
// process has `gone` to be gone (not at all after a second signal); `atOnce` then ends it from
// here with the status said. Either runs at most once, on this thread. Made and destroyed on the
// main thread.
class StopSignalWatch {
public:
    struct Bounds {
        std::chrono::milliseconds taken;
        std::chrono::milliseconds finished;
        std::chrono::milliseconds gone;
    };
    struct Ends {
        // The ordered end without the main thread, for the stop signal that asked for it (none
        // after Quit); `begun` when the main thread had begun it. Ends the process.
        std::function<void(const std::optional<TerminationSignal>&, bool begun)> inOrder;
        // The end once everything is let go: with `status`, or by the signal's own action when
        // one is given; `again`, the further stop signal that cut the wait short, if one did.
        // Ends the process.
        std::function<void(int status, std::optional<int> signal,
                           const std::optional<TerminationSignal>& again)>
            atOnce;
    };

    StopSignalWatch(Bounds bounds, Ends ends);
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

    // False when the signals cannot be read here: nothing is watched, and the caller reads them
    // itself.
    bool watching() const { return thread_.joinable(); }
    // Readable while a stop signal waits for the main loop to take it (takeHandedOver).
    int handedOver() const { return handedOver_; }
    // The first stop signal, once: nothing before it came, or once taken.
    std::optional<TerminationSignal> takeHandedOver();

    // The main thread begins the program's end, for `signal` when one asked for it (one it read
    // itself too). False when this watch has taken it. Main thread.
    bool beginEnd(const std::optional<TerminationSignal>& signal = std::nullopt);
    // The main thread has let go of everything the end releases; the process then ends with
    // `status`, or by `signal`'s own action. False when this watch has taken the end. Main thread;
    // after the first, a no-op.
    bool endSaid(int status, std::optional<int> signal);
    // The main thread cannot finish the end it began (the process is being ended under it): this
    // watch takes it at once. False when the end was said, and nothing is left to take.
    bool handOver();
    // Where the main thread goes once this watch has the end.
    [[noreturn]] static void waitForTheEnd();

private:
    enum class Stage : uint8_t { running, mainEnds, said, watchEnds };
    void watch(Bounds bounds, const Ends& ends);
    std::optional<TerminationSignal> read(int fd);
    // Takes the end from the main thread, which has not said it: whether the main thread had
    // begun it; nothing when it was said meanwhile.
    std::optional<bool> take();

    int signals_ = -1;     // a signalfd over the blocked termination signals
    int cpuTime_ = -1;     // the SIGXCPU relay's eventfd
    int handedOver_ = -1;  // eventfds: readable while the first signal waits for the main loop,
    int begun_ = -1;       // once the end began, once it was said, and once this watch goes
    int said_ = -1;
    int handOver_ = -1;  // readable once the main thread handed the end over
    int ending_ = -1;
    std::atomic<Stage> stage_{Stage::running};
    std::atomic<int> saidStatus_{0};
    std::atomic<int> saidSignal_{0};  // 0: none
    std::mutex handedLock_;
    std::optional<TerminationSignal> handed_;  // guarded by handedLock_, as the one below
    std::optional<TerminationSignal> takenByMain_;
    std::thread thread_;
};

}  // namespace vellox::app
