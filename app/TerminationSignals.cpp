#include "app/TerminationSignals.h"

#include <QSocketNotifier>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace vellox::app {

namespace {

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : terminationSignals)
        sigaddset(&set, signal);
    return set;
}

std::string signalName(uint32_t signal) {
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
    }
}

}  // namespace

void blockTerminationSignals() {
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignalSource::TerminationSignalSource(
    std::function<void(const std::string& name)> received)
    : received_(std::move(received)) {
    const sigset_t set = terminationSet();
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { read(); });
}

TerminationSignalSource::~TerminationSignalSource() {
    notifier_.reset();
    if (fd_ >= 0) close(fd_);
}

void TerminationSignalSource::read() {
    signalfd_siginfo info{};
    if (::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
    if (received_) received_(signalName(info.ssi_signo));
}

}  // namespace vellox::app
