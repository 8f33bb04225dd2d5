#include "app/EndWithoutMainThread.h"

#include "CompanionLinux/InstanceLock.h"
#include "PenInputLinux/ReleaseAtStop.h"
#include "PenInputLinux/XConnection.h"
#include "Platform/SerialQueue.h"
#include "PlatformLinux/OwnSignalAction.h"
#include "ReceiverLinux/LinuxReceiverServices.h"
#include "VelloxReceiver/TabletReceiver.h"
#include "app/XServerAnswers.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace vellox::app {

namespace {

using Clock = std::chrono::steady_clock;

// How long the windows' X server has to answer a new connection before it is said not to.
constexpr auto serverAnswersWithin = std::chrono::milliseconds(500);
// The least time the posting is given to say what it still holds.
constexpr auto lastLook = std::chrono::milliseconds(500);
// How long the links' goodbyes may take here, at most.
constexpr auto goodbyesWithin = std::chrono::seconds(1);

void say(const std::string& line) {
    std::printf("vellox: %s\n", line.c_str());
    std::fflush(stdout);
}

// Runs `step` on a thread of its own and waits for it until `deadline`: whether it ended. One that
// did not end is left to run until the process ends.
bool doneBy(std::function<void()> step, Clock::time_point deadline) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([done, step = std::move(step)] {
        step();
        done->set_value();
    }).detach();
    return ended.wait_until(deadline) == std::future_status::ready;
}

}  // namespace

EndWithoutMainThread::EndWithoutMainThread(platform::SerialQueue& receiverQueue,
                                           std::optional<std::string> windowsDisplay)
    : receiverQueue_(receiverQueue), windowsDisplay_(std::move(windowsDisplay)) {}

void EndWithoutMainThread::setReceiver(std::weak_ptr<receiver::TabletReceiver> receiver) {
    const std::lock_guard held(lock_);
    receiver_ = std::move(receiver);
}

void EndWithoutMainThread::setPostingFinish(AppShell::PostingFinish finish) {
    const std::lock_guard held(lock_);
    finish_ = std::move(finish);
}

void EndWithoutMainThread::setSocket(std::filesystem::path socket) {
    const std::lock_guard held(lock_);
    socket_ = std::move(socket);
}

void EndWithoutMainThread::setLocks(std::vector<std::filesystem::path> files) {
    const std::lock_guard held(lock_);
    locks_ = std::move(files);
}

void EndWithoutMainThread::letGoOfClaims() const {
    std::vector<std::filesystem::path> locks;
    {
        const std::lock_guard held(lock_);
        if (!socket_.empty()) unlink(socket_.c_str());
        locks = locks_;
    }
    // Only a file that names this process: one the main thread let go of may be another's now.
    for (const auto& file : locks)
        companion::InstanceLock::emptyIfHeldHere(file);
}

std::string EndWithoutMainThread::why() const {
    if (windowsDisplay_ && !xServerAnswers(*windowsDisplay_, serverAnswersWithin))
        return "the windows wait on an X server that does not answer; ending without them";
    return "the windows do not answer; ending without them";
}

void EndWithoutMainThread::inOrder(const std::optional<TerminationSignal>& signal, bool begun) {
    say(why());
    if (!begun) say((signal ? signal->name : std::string("Quit")) + ": shutting down");
    std::shared_ptr<receiver::TabletReceiver> receiver;
    AppShell::PostingFinish finish;
    {
        const std::lock_guard held(lock_);
        receiver = receiver_.lock();
        finish = finish_;
    }
    // The receiver lets go of every held pen button and key on its own queue, as the main thread's
    // end has it do; a queue that does not answer in time is not waited for, and the posting then
    // says what may still be held.
    const auto deadline = Clock::now() + probe::releaseGrace;
    auto links = std::make_shared<std::atomic<int64_t>>(0);
    if (receiver) {
        (void)doneBy(
            [this, receiver, links] {
                receiverQueue_.runSync([&receiver, &links] {
                    links->store(receiver->status().links);
                    receiver->shutdown();
                });
            },
            deadline);
    }
    // What was handed over is posted within what is left of the releases' time, and said.
    const auto left = std::max<Clock::duration>(deadline - Clock::now(), lastLook);
    const std::vector<std::string> held = finish ? finish(left) : std::vector<std::string>{};
    probe::XConnection::stopWaiting();
    say(stoppedLine(held));
    if (links->load() > 0)
        (void)doneBy([this] { receiver::waitOutLinkGoodbyes(receiverQueue_); },
                     Clock::now() + goodbyesWithin);
    const auto shownSignal =
        signal && signal->endsByOwnAction() ? std::optional(signal->number) : std::nullopt;
    letGoOfClaims();
    end(0, shownSignal);
}

void EndWithoutMainThread::atOnce(int status, std::optional<int> signal,
                                  const std::optional<TerminationSignal>& again) {
    say(again ? again->name + " again: ending now" : why());
    letGoOfClaims();
    end(status, signal);
}

void EndWithoutMainThread::end(int status, std::optional<int> signal) {
    std::fflush(nullptr);
    if (signal) platform::endAsSignalDoes(*signal);
    _exit(status);
}

}  // namespace vellox::app
