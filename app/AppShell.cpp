#include "app/AppShell.h"

#include "app/CompanionWindows.h"

#include <QApplication>
#include <QSocketNotifier>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace vellox::app {

namespace {

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : AppShell::terminationSignals)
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

std::string transportText(const receiver::ReceiverStatus::Transport& transport) {
    using State = receiver::ReceiverStatus::Transport::State;
    switch (transport.state) {
    case State::failed: return "failed (" + transport.failure + ")";
    case State::off: return "off";
    case State::starting:
        return transport.waitingFor.empty() ? "starting" : "waiting for " + transport.waitingFor;
    case State::ready: return "ready";
    }
    return "off";
}

void say(const std::string& line) {
    std::printf("vellox: %s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

void AppShell::blockTerminationSignals() {
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

AppShell::AppShell(std::unique_ptr<companion::CompanionModel> model) : model_(std::move(model)) {}

AppShell::~AppShell() {
    windows_.reset();
    signalNotifier_.reset();
    if (signalFd_ >= 0) close(signalFd_);
}

void AppShell::launched() {
    installSignalSource();
    model_->observe([this](companion::ModelProperty property) {
        if (property == companion::ModelProperty::status ||
            property == companion::ModelProperty::lastError) {
            statusChanged();
        }
    });
    model_->start();
    statusChanged();
    say("running");
    windows_ = std::make_unique<CompanionWindows>(*model_, [this] { quit("Quit"); });
    if (windowsSetup_) windowsSetup_(*windows_);
    windows_->launched();
}

void AppShell::installSignalSource() {
    const sigset_t set = terminationSet();
    signalFd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd_ < 0) {
        say("cannot read termination signals; quit from the panel");
        return;
    }
    signalNotifier_ = std::make_unique<QSocketNotifier>(signalFd_, QSocketNotifier::Read);
    QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, signalNotifier_.get(),
                     [this] { readSignal(); });
}

void AppShell::readSignal() {
    signalfd_siginfo info{};
    if (read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
    quit(signalName(info.ssi_signo));
}

void AppShell::quit(const std::string& why) {
    say(why + ": shutting down");
    linksOpenAtQuit_ = linksOpenAtQuit_ || model_->status().links > 0;
    model_->shutdown();
    say("stopped; every held pen button and key was released");
    QCoreApplication::exit(0);
}

void AppShell::statusChanged() {
    const receiver::ReceiverStatus& status = model_->status();
    std::string line = std::string("receiver ") + (status.running ? "running" : "stopped") +
                       "; usb " + transportText(status.usb) + "; wifi " +
                       transportText(status.wifi) + "; links " + std::to_string(status.links);
    if (model_->lastError()) line += "; last error: " + *model_->lastError();
    if (shownStatus_ == line) return;
    shownStatus_ = line;
    say(line);
}

}  // namespace vellox::app
