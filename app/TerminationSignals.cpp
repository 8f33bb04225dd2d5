/*
 * Turns termination signals into values that ordinary code can handle, by reading them from
 * descriptors instead of acting inside a handler. Blocked signals are read through a signalfd;
 * SIGXCPU goes through a handler that only bumps an eventfd. TerminationSignalSource attaches Qt
 * notifiers to these and passes what it reads to one callback, or takes the first signal from a
 * StopSignalWatch when it is given one. Blocking has to come before any reading, since a signalfd
 * does not catch a signal that is delivered the usual way.
 */
#include "app/TerminationSignals.h"

#include "app/StopSignalWatch.h"

#include <QSocketNotifier>

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace vellox::app {

namespace {

// The relay's eventfd: made once, before the handler is installed, and kept for the process's
// life.
std::atomic<int> cpuTimeFd{-1};
// The handler reads this atomic, and a lock inside a signal handler could deadlock with the code
// it interrupted.
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onCpuTimeSignal(int) {
    const int fd = cpuTimeFd.load();
    if (fd < 0) return;
    // The handler may interrupt code that reads errno.
    const int saved = errno;
    const uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
    errno = saved;
}

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : blockedTerminationSignals)
        sigaddset(&set, signal);
    return set;
}

}  // namespace

std::string terminationSignalName(int signal) {
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGXCPU: return "SIGXCPU";
    default: return "signal " + std::to_string(signal);
    }
}

// Changes the mask of the calling thread alone; threads started later inherit it. A thread started
// earlier could still take such a signal by its default action.
void blockTerminationSignals() {
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void relayCpuTimeSignal() {
    if (cpuTimeFd.load() >= 0) return;
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // No handler is installed without a descriptor, so SIGXCPU keeps the action it had. A second
    // call after success changes nothing.
    if (fd < 0) return;
    cpuTimeFd.store(fd);
    struct sigaction action {};
    action.sa_handler = onCpuTimeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGXCPU, &action, nullptr);
}

int cpuTimeSignalDescriptor() {
    return cpuTimeFd.load();
}

TerminationSignalSource::TerminationSignalSource(
    std::function<void(const TerminationSignal&)> received)
    : received_(std::move(received)) {
    readHere();
    // The relay's descriptor is borrowed: it is watched here but not closed by the destructor.
    if (const int cpuTime = cpuTimeDescriptor(); cpuTime >= 0) {
        cpuTimeNotifier_ = std::make_unique<QSocketNotifier>(cpuTime, QSocketNotifier::Read);
        QObject::connect(cpuTimeNotifier_.get(), &QSocketNotifier::activated,
                         cpuTimeNotifier_.get(), [this] { deliver(readCpuTime()); });
    }
}

TerminationSignalSource::TerminationSignalSource(
    StopSignalWatch& watch, std::function<void(const TerminationSignal&)> received)
    : received_(std::move(received)), watch_(&watch) {
    // A signal sent to this thread alone (raise) is only ever read here; the watch reads the
    // process's.
    readHere();
    // No notifier for the relay is made here, because the watch reads it and hands on what it
    // finds.
    handedOverNotifier_ =
        std::make_unique<QSocketNotifier>(watch.handedOver(), QSocketNotifier::Read);
    QObject::connect(handedOverNotifier_.get(), &QSocketNotifier::activated,
                     handedOverNotifier_.get(), [this] { deliver(watch_->takeHandedOver()); });
}

void TerminationSignalSource::readHere() {
    const sigset_t set = terminationSet();
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    // Without a signalfd there is no notifier, and readBlocked() answers nothing.
    if (fd_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { deliver(readBlocked()); });
}

// The notifiers go before fd_ is closed, so none is left watching a closed descriptor number.
TerminationSignalSource::~TerminationSignalSource() {
    notifier_.reset();
    handedOverNotifier_.reset();
    cpuTimeNotifier_.reset();
    if (fd_ >= 0) close(fd_);
}

int TerminationSignalSource::cpuTimeDescriptor() const {
    return cpuTimeSignalDescriptor();
}

std::optional<TerminationSignal> readTerminationSignal(int fd, bool cpuTime) {
    if (cpuTime) {
        uint64_t count = 0;
        // The descriptors are non-blocking, so a read with nothing waiting fails and gives
        // nothing. A successful one clears the counter: three SIGXCPU since the last read come out
        // as one.
        if (::read(fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
            return std::nullopt;
        return TerminationSignal{SIGXCPU, terminationSignalName(SIGXCPU)};
    }
    signalfd_siginfo info{};
    if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return std::nullopt;
    const int number = static_cast<int>(info.ssi_signo);
    return TerminationSignal{number, terminationSignalName(number)};
}

// Takes at most one signal per call, the watch's first, then a blocked one, then the relay's, so a
// caller wanting all of them calls until it gets nothing.
std::optional<TerminationSignal> TerminationSignalSource::takePending() {
    if (watch_) {
        if (auto signal = watch_->takeHandedOver()) return signal;
    }
    if (auto signal = readBlocked()) return signal;
    return readCpuTime();
}

std::optional<TerminationSignal> TerminationSignalSource::readBlocked() {
    return fd_ < 0 ? std::nullopt : readTerminationSignal(fd_, false);
}

std::optional<TerminationSignal> TerminationSignalSource::readCpuTime() {
    const int fd = cpuTimeDescriptor();
    return fd < 0 ? std::nullopt : readTerminationSignal(fd, true);
}

// A notifier can fire after the signal was already taken elsewhere, for instance by takePending();
// the empty result is dropped here.
void TerminationSignalSource::deliver(std::optional<TerminationSignal> signal) {
    if (signal && received_) received_(*signal);
}

}  // namespace vellox::app
