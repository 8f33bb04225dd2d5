#include "app/AppShell.h"

#include "PenInputLinux/ReleaseAtStop.h"
#include "PenInputLinux/XConnection.h"
#include "app/CompanionWindows.h"
#include "app/StopSignalWatch.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace vellox::app {

namespace {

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

AppShell::AppShell(std::unique_ptr<companion::CompanionModel> model) : model_(std::move(model)) {}

AppShell::~AppShell() {
    windows_.reset();
    signals_.reset();
}

void AppShell::launched() {
    const auto onSignal = [this](const TerminationSignal& signal) { quitOnSignal(signal); };
    signals_ = stopWatch_ ? std::make_unique<TerminationSignalSource>(*stopWatch_, onSignal)
                          : std::make_unique<TerminationSignalSource>(onSignal);
    if (!signals_->reading()) say("cannot read termination signals; quit from the panel");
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

void AppShell::quitOnSignal(const TerminationSignal& signal) {
    if (quitting_) {
        // Asked while the end is under way: nothing waits any more.
        probe::XConnection::stopWaiting();
        return;
    }
    // The receiver may be waiting on an X server that stands still: asked to stop, it waits
    // no longer than a server that answers needs, but for the releases of what it let go,
    // which wait a few seconds more.
    probe::XConnection::stopWaitingBut(probe::releaseGrace);
    endedBySignal_ = signal;
    quit(signal.name);
}

std::optional<TerminationSignal> AppShell::takePendingSignal() {
    return signals_ ? signals_->takePending() : std::nullopt;
}

void AppShell::quit(const std::string& why) {
    if (std::exchange(quitting_, true)) return;
    // The stop watch ended the program already, without this thread.
    if (stopWatch_ && !stopWatch_->beginEnd(endedBySignal_)) StopSignalWatch::waitForTheEnd();
    // The main loop is held by the shutdown: another stop signal meanwhile ends every wait at
    // once, the releases' too (the stop watch sees to that where it reads them).
    if (!stopWatch_ && signals_ && signals_->descriptor() >= 0)
        probe::XConnection::stopWaitingWhenReadable(signals_->descriptor());
    say(why + ": shutting down");
    linksOpenAtQuit_ = linksOpenAtQuit_ || model_->status().links > 0;
    model_->shutdown();
    const std::vector<std::string> held =
        postingFinish_ ? postingFinish_(probe::releaseGrace) : std::vector<std::string>{};
    probe::XConnection::stopWaiting();
    // Said once: by this thread, or by the stop watch, which took the end meanwhile.
    if (stopWatch_ && !stopWatch_->endSaid(0, endsBySignal())) StopSignalWatch::waitForTheEnd();
    say(stoppedLine(held));
    // What remains (the links' goodbyes, the locks, leaving the main loop and tearing the windows
    // down) must not hold the process past the watch's bound either.
    if (afterEnd_) afterEnd_();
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

std::string stoppedLine(const std::vector<std::string>& held) {
    if (held.empty()) return "stopped; every held pen button and key was released";
    return "stopped, but " + probe::stillHeldAtStop(held);
}

}  // namespace vellox::app
