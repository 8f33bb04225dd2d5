#pragma once

#include "app/AppShell.h"
#include "app/TerminationSignals.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vellox::platform {
class SerialQueue;
}

namespace vellox::receiver {
class TabletReceiver;
}

namespace vellox::app {

// The program's end on the stop watch's thread, for when the main thread does not answer
// (StopSignalWatch::Ends): the receiver lets go of what it holds on its own queue, the posting of
// those releases is waited for, the socket a second start asks is removed, and the process ends
// as the main thread's end would have ended it: its lock files are emptied, as an ordered end
// empties them, so that the next start takes over from no crash. The windows, Display mode and the
// other parts of the main thread are left as they are. What it lets go of is made known from the
// main thread as the program makes it; the end reads it from the watch's thread.
class EndWithoutMainThread {
public:
    // `windowsDisplay`: the X display the windows are drawn on; none when Qt draws them without
    // a screen. The queue outlives every end made here.
    EndWithoutMainThread(platform::SerialQueue& receiverQueue,
                         std::optional<std::string> windowsDisplay);

    void setReceiver(std::weak_ptr<receiver::TabletReceiver> receiver);
    void setPostingFinish(AppShell::PostingFinish finish);
    // The socket of this program a second start asks; removed as the program ends.
    void setSocket(std::filesystem::path socket);
    // The lock files the program holds: each that still names this process is emptied as it ends.
    void setLocks(std::vector<std::filesystem::path> files);

    // The ordered end, for the stop signal that asked for it (none after Quit); `begun` when the
    // main thread had begun it and said so. Ends the process.
    [[noreturn]] void inOrder(const std::optional<TerminationSignal>& signal, bool begun);
    // The end once everything was let go by the main thread's end, which the windows hold, or a
    // further stop signal does not wait for (`again`). Ends the process.
    [[noreturn]] void atOnce(int status, std::optional<int> signal,
                             const std::optional<TerminationSignal>& again);

    // Why the windows are left, in a line: their X server does not answer, or they do not.
    std::string why() const;

private:
    // Lets go of the socket and of the lock files' names.
    void letGoOfClaims() const;
    [[noreturn]] static void end(int status, std::optional<int> signal);

    platform::SerialQueue& receiverQueue_;
    const std::optional<std::string> windowsDisplay_;
    mutable std::mutex lock_;
    std::weak_ptr<receiver::TabletReceiver> receiver_;  // guarded by lock_, as the two below
    AppShell::PostingFinish finish_;
    std::filesystem::path socket_;
    std::vector<std::filesystem::path> locks_;
};

}  // namespace vellox::app
