#include "app/StartupChecks.h"

#include "CompanionLinux/InstanceChannel.h"
#include "PenInputLinux/XConnection.h"

#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

namespace vellox::app {

namespace {

// A first start may hold the lock while still making its windows: ask for this long.
constexpr auto answerWait = std::chrono::seconds(10);
constexpr int askTimeoutMs = 2000;

void say(const std::string& line) {
    std::printf("vellox: %s\n", line.c_str());
    std::fflush(stdout);
}

void complain(const std::string& line) {
    std::fprintf(stderr, "vellox: %s\n", line.c_str());
}

// This start goes no further: says why on stderr, and keeps it for the window.
void refuse(InstanceClaim& claim, const std::string& why) {
    complain(why);
    claim.exitStatus = 1;
    claim.failure = why;
}

// The termination signals are blocked from the first line of main: one sent while this start
// waits for the first one's answer ends the wait.
bool terminationPending() {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0) return false;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        if (sigismember(&pending, signal) == 1) return true;
    return false;
}

// Asks the X server on a thread of its own and waits here, where a termination signal ends the
// wait: the asking is bounded, but a Ctrl-C is heeded at once. Nothing when a signal came; the
// asking then ends by itself, its connection closed, unless the program has ended first.
std::optional<probe::XConnection::Opening> askHeedingSignals(const std::string& display) {
    auto asked = std::make_shared<std::promise<probe::XConnection::Opening>>();
    std::future<probe::XConnection::Opening> answer = asked->get_future();
    std::thread([asked, display] {
        asked->set_value(probe::XConnection::connect(display));
    }).detach();
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (terminationPending()) return std::nullopt;
    }
    return answer.get();
}

}  // namespace

bool drawsWithoutScreen(const std::optional<std::string>& platformOption) {
    const char* platform =
        platformOption ? platformOption->c_str() : std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr) return false;
    const std::string_view name = platform;
    return name.starts_with("offscreen") || name.starts_with("minimal");
}

DisplayCheck checkDisplay(const std::optional<std::string>& platformOption) {
    DisplayCheck check;
    if (drawsWithoutScreen(platformOption)) return check;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') {
        check.missing = "no X display to show Stylora on (DISPLAY is not set); start it from your "
                        "desktop session";
        return check;
    }
    const auto opening = askHeedingSignals(display);
    // A signal that came with a server that went, as when a session ends, ends the start as one.
    if (!opening || (!opening->connection && terminationPending())) {
        check.stopped = true;
        return check;
    }
    if (opening->connection) return check;
    // Each case in its own words: nothing there, another user's, silent, refusing, or a setup
    // that cannot be used.
    check.missing = probe::noServerClause(*opening) + "; start Stylora from your desktop session";
    return check;
}

void endStartQtRefused(const std::optional<std::string>& platformOption,
                       const std::string& qtSaid) {
    // A signal that came while Qt connected ends the start as one during the check does.
    const DisplayCheck again =
        terminationPending() ? DisplayCheck{.stopped = true} : checkDisplay(platformOption);
    if (!again.missing && !again.stopped) {
        std::fputs(qtSaid.c_str(), stderr);
        std::fflush(nullptr);
        _exit(1);
    }
    endStartWithoutDisplay(again);
}

void endStartWithoutDisplay(const DisplayCheck& check) {
    if (check.missing && !check.stopped) complain(*check.missing);
    std::fflush(nullptr);
    // Qt may be half made: nothing of it, nor any static object, is torn down on the way out.
    _exit(check.stopped ? 0 : 1);
}

InstanceClaim claimInstance() {
    InstanceClaim claim;
    if (const auto places = companion::appInstancePlaces()) {
        claim.socket = places->socket;
        auto attempt = companion::InstanceLock::acquire(places->lock, "vellox");
        if (attempt.heldBy) {
            const std::string first = companion::holderText(*attempt.heldBy);
            const auto deadline = std::chrono::steady_clock::now() + answerWait;
            while (!companion::InstanceChannel::askToShow(places->socket, askTimeoutMs)) {
                if (terminationPending()) {
                    claim.exitStatus = 0;
                    return claim;
                }
                if (std::chrono::steady_clock::now() >= deadline) {
                    refuse(claim,
                           "Stylora is already running as " + first + " but does not answer");
                    return claim;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            say("Stylora is already running as " + first + "; its panel was shown");
            claim.exitStatus = 0;
            return claim;
        }
        if (!attempt.lock) complain(attempt.error + "; a second start will not find this one");
        claim.instance = std::move(attempt.lock);
    }

    if (const auto file = companion::receiverLockFile()) {
        // Beside the stand-in, so that a folder without its lock file lets no second receiver in.
        auto attempt =
            companion::acquireReceiverLock(*file, "vellox", companion::receiverStandInPlace(*file));
        if (attempt.heldBy) {
            refuse(claim, companion::holderText(*attempt.heldBy) + " is receiving with " +
                              file->parent_path().string() + "; stop it before starting Stylora");
            return claim;
        }
        if (attempt.notALockFile) {
            // Without the lock a tablet-probe could receive beside Stylora on the same identity.
            refuse(claim, attempt.error + "; remove it and start Stylora again");
            return claim;
        }
        // Held on a file it can only read, the lock still keeps another receiver out.
        if (!attempt.lock || !attempt.error.empty()) {
            claim.dataFolder = companion::DataFolderProblem::of(*file, attempt);
            if (claim.dataFolder && claim.dataFolder->receives) {
                // Nothing can write there, so no other receiver writes its list either: this one
                // runs on the identity and list the folder holds, its stand-in keeping others out.
                complain(claim.dataFolder->notStoredSentence("start Stylora again"));
            } else if (!attempt.lock) {
                claim.receiverUnavailable =
                    claim.dataFolder
                        ? claim.dataFolder->sentence("start Stylora again")
                        : attempt.error + "; Stylora does not receive without its lock.";
                complain(*claim.receiverUnavailable);
            }
        }
        claim.receiver = std::move(attempt.lock);
        // Kept while a receiver runs, with the lock or without it.
        if (!claim.receiverUnavailable) claim.receiverStandIn = std::move(attempt.standIn);
        if (claim.receiver && claim.receiver->tookOverFrom())
            claim.crashed = claim.receiver->tookOverFrom();
    }
    return claim;
}

}  // namespace vellox::app
