#pragma once

#include <array>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace vellox::app {

class StopSignalWatch;

// The signals that end the program in order: SIGTERM, SIGINT and SIGHUP, after which it exits
// with status 0; and SIGQUIT and SIGXCPU (a kill, or the warning of a CPU-time limit), after
// which it ends by the signal's own action, so that the status stays the signal's (131, 152).
//
// SIGTERM, SIGINT, SIGHUP and SIGQUIT are blocked in every thread before any thread starts
// (blockTerminationSignals), so that only a signalfd reads them. SIGXCPU cannot be: the kernel
// sends a real-time thread that overran its run-time limit SIGXCPU, and that thread takes it to
// give real-time up (PlatformLinux/RealtimeOverrun.h). It is caught instead
// (relayCpuTimeSignal): its handler only writes to an eventfd the same source reads. Relay it
// before any thread may become real-time: the run-time guard, armed then, hands on to this handler
// every SIGXCPU that is not an overrun of its own.
inline constexpr std::array<int, 4> blockedTerminationSignals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
void blockTerminationSignals();
void relayCpuTimeSignal();
// The relay's eventfd, readable once SIGXCPU came until it is read; -1 without the relay.
int cpuTimeSignalDescriptor();

// "SIGTERM"; "signal N" for one not named here.
std::string terminationSignalName(int signal);

// One termination signal, as read.
struct TerminationSignal {
    int number = 0;
    std::string name;  // "SIGTERM"
    // After the ordered end the process ends by the signal's own action, not with status 0.
    bool endsByOwnAction() const { return number == SIGQUIT || number == SIGXCPU; }
};

// One signal read from a signalfd of them, or from the SIGXCPU relay's eventfd (`cpuTime`);
// nothing when none is there to read.
std::optional<TerminationSignal> readTerminationSignal(int fd, bool cpuTime);

// Reads the termination signals on the main loop and hands each to `received`. Lives on the main
// thread.
class TerminationSignalSource {
public:
    explicit TerminationSignalSource(std::function<void(const TerminationSignal&)> received);
    // Takes, on the main loop, the signal the watch read and handed over, and reads here what the
    // watch did not take first (one sent to this thread alone, or to the process, whichever
    // reader comes first: either way the end begins once); `watch` outlives this source.
    TerminationSignalSource(StopSignalWatch& watch,
                            std::function<void(const TerminationSignal&)> received);
    ~TerminationSignalSource();
    TerminationSignalSource(const TerminationSignalSource&) = delete;
    TerminationSignalSource& operator=(const TerminationSignalSource&) = delete;

    // False when the signals cannot be read here (the program then quits only from its windows).
    bool reading() const { return fd_ >= 0 || watch_ != nullptr; }
    // Readable while a blocked stop signal waits to be read: a thread may watch it while the main
    // loop is busy (a second signal during the shutdown). SIGXCPU, which the CPU-time limit sends
    // again at each further second, is not one of them. Over a watch, which reads the process's
    // signals itself, only those sent to this thread alone make it readable.
    int descriptor() const { return fd_; }
    // Readable while a relayed SIGXCPU waits to be read; -1 without the relay.
    int cpuTimeDescriptor() const;
    // The signal that waits to be read, read now (never waits); nothing when none waits.
    std::optional<TerminationSignal> takePending();

private:
    void readHere();
    std::optional<TerminationSignal> readBlocked();
    std::optional<TerminationSignal> readCpuTime();
    void deliver(std::optional<TerminationSignal> signal);

    std::function<void(const TerminationSignal&)> received_;
    StopSignalWatch* watch_ = nullptr;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QSocketNotifier> cpuTimeNotifier_;
    std::unique_ptr<QSocketNotifier> handedOverNotifier_;
};

}  // namespace vellox::app
