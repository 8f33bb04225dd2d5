#include "CompanionLinux/PkexecInputAccessInstaller.h"

#include "VelloxCompanionCore/InputAccessRule.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace vellox::companion {

namespace {

constexpr const char* helperName = "vellox-input-access";

// pkexec's own answers; the helper never exits with these.
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;

int pidfdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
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

PkexecInputAccessInstaller::PkexecInputAccessInstaller(platform::SerialQueue& queue, Places places)
    : queue_(queue), places_(std::move(places)) {}

PkexecInputAccessInstaller::~PkexecInputAccessInstaller() {
    if (exitSource_) exitSource_->cancel();
    exitSource_.reset();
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
    default: return Outcome::failed;
    }
}

void PkexecInputAccessInstaller::install(std::function<void(Outcome)> done) {
    auto answer = [this, done = std::move(done)](Outcome outcome) mutable {
        queue_.post([done = std::move(done), outcome] { done(outcome); });
    };
    if (pid_ > 0) return;  // one dialog at a time; the caller waits for the first
    exitSource_.reset();
    std::error_code error;
    if (!places_.helper.is_absolute() || !std::filesystem::is_regular_file(places_.helper, error)) {
        answer(Outcome::missing);
        return;
    }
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
    const int spawned = places_.pkexec.is_absolute()
                            ? posix_spawn(&pid, pkexec.c_str(), nullptr, &attributes, argv, environ)
                            : ENOENT;
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        answer(spawned == ENOENT ? Outcome::missing : Outcome::failed);
        return;
    }
    pid_ = pid;
    done_ = [answer = std::move(answer)](Outcome outcome) mutable { answer(outcome); };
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

void PkexecInputAccessInstaller::reap() {
    int status = 0;
    const pid_t got = waitpid(pid_, &status, pidFd_ >= 0 ? WNOHANG : 0);
    if (got == 0) return;
    pid_ = -1;
    pidFd_ = -1;
    // Kept (cancelled) until the next install: this runs inside its handler.
    if (exitSource_) exitSource_->cancel();
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done(got < 0 ? Outcome::failed : outcomeOf(status));
}

}  // namespace vellox::companion
