#pragma once

#include <array>
#include <csignal>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace vellox::app {

// The signals that end the program: SIGTERM, SIGINT and SIGHUP. They are blocked in every
// thread before any thread starts (blockTerminationSignals), so that only the main loop reads
// them, through a TerminationSignalSource.
inline constexpr std::array<int, 3> terminationSignals = {SIGTERM, SIGINT, SIGHUP};
void blockTerminationSignals();

// Reads the blocked termination signals on the main loop and hands each to `received` by its
// name ("SIGTERM"). Lives on the main thread.
class TerminationSignalSource {
public:
    explicit TerminationSignalSource(std::function<void(const std::string& name)> received);
    ~TerminationSignalSource();
    TerminationSignalSource(const TerminationSignalSource&) = delete;
    TerminationSignalSource& operator=(const TerminationSignalSource&) = delete;

    // False when the signals cannot be read here (the program then quits only from its windows).
    bool reading() const { return fd_ >= 0; }
    // Readable while a stop signal waits to be read: a thread may watch it while the main loop is
    // busy (a second signal during the shutdown).
    int descriptor() const { return fd_; }

private:
    void read();

    std::function<void(const std::string&)> received_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vellox::app
