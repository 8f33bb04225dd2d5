#include "CompanionLinux/PkexecInputAccessInstaller.h"

#include "VelloxCompanionCore/InputAccessRule.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace vellox::companion {

namespace {

constexpr const char* helperName = "vellox-input-access";

// pkexec's own answers; the helper never exits with these.
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;

// The helper's own status when the rule was written but udev could not apply it.
constexpr int helperUdevFailed = 3;
// What is kept of pkexec's standard error: enough for its one-line messages.
constexpr std::size_t saidLimit = 4096;

int pidfdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

PkexecInputAccessInstaller::Places
PkexecInputAccessInstaller::standardPlaces(const std::filesystem::path& program) {
    Places places;
    const auto folder = program.parent_path();
    std::error_code error;
    // A build tree keeps the helper in its packaging folder; an installed program in libexec.
    const std::filesystem::path candidates[] = {
        folder.parent_path() / "packaging" / helperName,
        folder.parent_path() / "libexec" / "vellox" / helperName,
    };
    places.helper = candidates[1];
    for (const auto& candidate : candidates) {
        if (std::filesystem::is_regular_file(candidate, error)) {
            places.helper = candidate;
            break;
        }
    }
    places.ruleFiles = {std::filesystem::path(InputAccessRule::packagePath),
                        std::filesystem::path(InputAccessRule::localPath)};
    return places;
}

PkexecInputAccessInstaller::PkexecInputAccessInstaller(platform::SerialQueue& queue, Places places,
                                                       Report report)
    : queue_(queue), places_(std::move(places)), report_(std::move(report)) {}

PkexecInputAccessInstaller::~PkexecInputAccessInstaller() {
    if (exitSource_) exitSource_->cancel();
    exitSource_.reset();
    if (saidSource_) saidSource_->cancel();
    saidSource_.reset();
    if (pid_ > 0) {
        // The dialog is still up: it goes with the program.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

bool PkexecInputAccessInstaller::ruleInstalled() {
    std::error_code error;
    for (const auto& file : places_.ruleFiles)
        if (std::filesystem::is_regular_file(file, error)) return true;
    return false;
}

InputAccessInstaller::Outcome PkexecInputAccessInstaller::outcomeOf(int waitStatus) {
    if (!WIFEXITED(waitStatus)) return Outcome::failed;
    switch (WEXITSTATUS(waitStatus)) {
    case 0: return Outcome::installed;
    case pkexecDismissed: return Outcome::declined;
    // Not authorized, or no authentication agent to ask with.
    case pkexecNotAuthorized: return Outcome::missing;
    case helperUdevFailed: return Outcome::notApplied;
    default: return Outcome::failed;
    }
}

std::string PkexecInputAccessInstaller::reportOf(int waitStatus, std::string_view said) {
    if (!WIFEXITED(waitStatus)) {
        return "Input access failed: pkexec ended by signal " +
               std::to_string(WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0) + ".";
    }
    switch (WEXITSTATUS(waitStatus)) {
    case 0: return "Input access given: the udev rule is in place.";
    case pkexecDismissed: return "Input access not given: the password dialog was dismissed.";
    case pkexecNotAuthorized:
        if (contains(said, "authentication agent")) {
            return "Input access could not be asked for: no polkit authentication agent runs in "
                   "this session to ask for the password.";
        }
        if (contains(said, "authority")) {
            return "Input access could not be asked for: polkit cannot be reached (its service, or "
                   "the system bus, is not running).";
        }
        return "Input access not given: polkit did not authorize it.";
    case helperUdevFailed:
        return "Input access failed: the udev rule was written, but udev could not apply it.";
    default:
        return "Input access failed: pkexec or its helper ended with status " +
               std::to_string(WEXITSTATUS(waitStatus)) + ".";
    }
}

void PkexecInputAccessInstaller::finish(Outcome outcome, bool problem,
                                        const std::string& sentence) {
    if (report_) report_(problem, sentence);
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done(outcome);
}

void PkexecInputAccessInstaller::install(std::function<void(Outcome)> done) {
    auto answer = [this, done = std::move(done)](Outcome outcome) mutable {
        queue_.post([done = std::move(done), outcome] { done(outcome); });
    };
    if (pid_ > 0) return;  // one dialog at a time; the caller waits for the first
    exitSource_.reset();
    saidSource_.reset();
    said_.clear();
    std::error_code error;
    if (!places_.helper.is_absolute() || !std::filesystem::is_regular_file(places_.helper, error)) {
        if (report_) {
            report_(true, "Input access cannot be asked for here: its helper " +
                              places_.helper.string() + " is missing.");
        }
        answer(Outcome::missing);
        return;
    }
    // pkexec writes its messages (and the helper its own) into a pipe, not to the program's
    // standard error; only this end reads without blocking.
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (report_) report_(true, "Input access failed: no pipe for pkexec's messages.");
        answer(Outcome::failed);
        return;
    }
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The program blocks its termination signals for the thread that reads them; the child
    // starts with none blocked.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::string helper = places_.helper.string();
    std::string pkexec = places_.pkexec.string();
    char* argv[] = {pkexec.data(), helper.data(), nullptr};
    pid_t pid = -1;
    const int spawned = places_.pkexec.is_absolute() ? posix_spawn(&pid, pkexec.c_str(), &actions,
                                                                   &attributes, argv, environ)
                                                     : ENOENT;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        if (report_) {
            report_(true, spawned == ENOENT
                              ? "Input access cannot be asked for here: " + pkexec + " is missing."
                              : "Input access failed: " + pkexec + " could not be started (" +
                                    std::strerror(spawned) + ").");
        }
        answer(spawned == ENOENT ? Outcome::missing : Outcome::failed);
        return;
    }
    pid_ = pid;
    done_ = [answer = std::move(answer)](Outcome outcome) mutable { answer(outcome); };
    saidFd_ = pipeFds[0];
    const int said = saidFd_;
    saidSource_ = queue_.readSource(
        said, [this] { readSaid(); }, [said] { close(said); });
    pidFd_ = pidfdOpen(pid);
    if (pidFd_ < 0) {
        // No pidfd (an old kernel): wait for it here; the dialog blocks the window meanwhile.
        reap();
        return;
    }
    const int fd = pidFd_;
    exitSource_ = queue_.readSource(
        fd, [this] { reap(); }, [fd] { close(fd); });
}

void PkexecInputAccessInstaller::readSaid() {
    char buffer[1024];
    for (;;) {
        const ssize_t n = read(saidFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The end, or nothing more for now; an error ends the reading like the end.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                if (saidSource_) saidSource_->cancel();
                saidFd_ = -1;
            }
            return;
        }
        const std::size_t room = saidLimit - std::min(saidLimit, said_.size());
        said_.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
}

void PkexecInputAccessInstaller::reap() {
    int status = 0;
    const pid_t got = waitpid(pid_, &status, pidFd_ >= 0 ? WNOHANG : 0);
    if (got == 0) return;
    pid_ = -1;
    pidFd_ = -1;
    // Kept (cancelled) until the next install: this runs inside its handler.
    if (exitSource_) exitSource_->cancel();
    // Whatever pkexec wrote before it ended is in the pipe by now.
    if (saidFd_ >= 0) readSaid();
    if (saidSource_) saidSource_->cancel();
    saidFd_ = -1;
    if (got < 0) {
        finish(Outcome::failed, true, "Input access failed: pkexec could not be waited for.");
        return;
    }
    const Outcome outcome = outcomeOf(status);
    const bool problem = outcome != Outcome::installed && outcome != Outcome::declined;
    finish(outcome, problem, reportOf(status, said_));
}

}  // namespace vellox::companion
