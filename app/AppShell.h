#pragma once

#include "VelloxCompanion/CompanionModel.h"
#include "app/TerminationSignals.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellox::app {

class CompanionWindows;
class StopSignalWatch;

// The program's delegate: owns the one model for the life of the process, starts it once the
// application runs, turns SIGTERM, SIGINT and SIGHUP into an orderly shutdown with exit status 0
// (SIGQUIT and SIGXCPU into one that the signal's own action ends), and keeps the windows. Lives
// on the main thread.
class AppShell {
public:
    explicit AppShell(std::unique_ptr<companion::CompanionModel> model);
    ~AppShell();

    // Reads the blocked signals on the main loop, starts the model and shows the windows.
    void launched();
    // Shuts the model down (once) and leaves the main loop with status 0.
    void quit(const std::string& why);
    // quit for a stop signal: the signal is the end's reason, and one that ends by its own action
    // is taken once the program has ended in order (endsBySignal).
    void quitOnSignal(const TerminationSignal& signal);

    // How long a stop signal may wait for the main loop, the end once begun for its releases, and
    // the process for its end once said, before the stop watch ends the program without the main
    // thread (StopSignalWatch).
    static constexpr std::chrono::milliseconds stopTakenWithin{1000};
    static constexpr std::chrono::milliseconds endFinishedWithin{7000};
    static constexpr std::chrono::milliseconds goneAfterEndWithin{1500};
    // Reads the stop signals and shares the end with it; set before launch, and it outlives this
    // shell.
    void setStopWatch(StopSignalWatch* watch) { stopWatch_ = watch; }
    // Runs at the end of quit, once the end is said: what the program lets go last (its links'
    // goodbyes, its locks and socket), before it leaves the main loop.
    void setAfterEnd(std::function<void()> afterEnd) { afterEnd_ = std::move(afterEnd); }
    // The stop signal that waits to be read, taken: for an end the main loop makes without it
    // (Qt's exit once its X server went away).
    std::optional<TerminationSignal> takePendingSignal();
    // Whether the end has begun (Quit, a stop signal).
    bool ending() const { return quitting_; }
    // The stop signal that began the end, if one did.
    const std::optional<TerminationSignal>& endedBySignal() const { return endedBySignal_; }

    // What the shutdown waits for, once the receiver let go of everything: the posting of those
    // releases, for at most the given time; what may still be held then, in words.
    using PostingFinish =
        std::function<std::vector<std::string>(std::chrono::steady_clock::duration)>;
    void setPostingFinish(PostingFinish finish) { postingFinish_ = std::move(finish); }

    // Runs on the windows once they are made, before they show.
    void setWindowsSetup(std::function<void(CompanionWindows&)> setup) {
        windowsSetup_ = std::move(setup);
    }

    // The signal whose own action ends the process once the program has ended in order: the
    // stop signal that began the end, when it was SIGQUIT or SIGXCPU.
    std::optional<int> endsBySignal() const {
        if (endedBySignal_ && endedBySignal_->endsByOwnAction()) return endedBySignal_->number;
        return std::nullopt;
    }

    // Whether links were open when the program was asked to quit: their goodbyes then linger on
    // the receiver's queue before their connections close.
    bool linksOpenAtQuit() const { return linksOpenAtQuit_; }

    companion::CompanionModel& model() { return *model_; }
    CompanionWindows& windows() { return *windows_; }
    // Null before launch.
    CompanionWindows* windowsIfShown() { return windows_.get(); }

private:
    void statusChanged();

    std::unique_ptr<companion::CompanionModel> model_;
    std::unique_ptr<TerminationSignalSource> signals_;
    // Before the model goes: the windows read it to their end.
    std::unique_ptr<CompanionWindows> windows_;
    std::optional<std::string> shownStatus_;
    std::function<void(CompanionWindows&)> windowsSetup_;
    bool linksOpenAtQuit_ = false;
    PostingFinish postingFinish_;
    bool quitting_ = false;
    std::optional<TerminationSignal> endedBySignal_;
    StopSignalWatch* stopWatch_ = nullptr;
    std::function<void()> afterEnd_;
};

// How the program stopped, as it says at the end: every held pen button and key released, or
// what may still be held and how to let it go.
std::string stoppedLine(const std::vector<std::string>& held);

}  // namespace vellox::app
