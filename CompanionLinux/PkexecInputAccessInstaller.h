#pragma once

#include "Platform/SerialQueue.h"
#include "VelloxCompanion/InputAccessInstaller.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::companion {

// Installs the uinput rule by running the program's fixed helper as root through pkexec: polkit
// shows the desktop's password dialog, and the helper writes the one rule it carries and has udev
// apply it. pkexec is the system's own, by its full path: never one found on PATH, which any
// program of the user could put a stand-in on. Nothing the caller gives reaches the helper: it
// takes no arguments. What pkexec and the helper write to standard error is read here, never
// passed through to the program's own: each install ends in one sentence of ours with its reason.
// Lives on the main queue.
class PkexecInputAccessInstaller final : public InputAccessInstaller {
public:
    static constexpr const char* systemPkexec = "/usr/bin/pkexec";
    // How an install ended, in one sentence for the log; `problem` when the user did not get what
    // Allow asked for through no choice of their own.
    using Report = std::function<void(bool problem, const std::string& sentence)>;

    struct Places {
        std::filesystem::path helper;  // absolute
        // Absolute; only tests put another in place of the system's.
        std::filesystem::path pkexec = systemPkexec;
        // Where a rule already in place is looked for.
        std::vector<std::filesystem::path> ruleFiles;
    };

    // The helper beside the program (a build tree) or in the installed libexec folder, the
    // system's pkexec, and the package's and the local rule files.
    static Places standardPlaces(const std::filesystem::path& program);

    PkexecInputAccessInstaller(platform::SerialQueue& queue, Places places, Report report = {});
    ~PkexecInputAccessInstaller() override;

    bool ruleInstalled() override;
    // One dialog at a time: an install asked for while one runs is dropped (its caller waits for
    // the first).
    void install(std::function<void(Outcome)> done) override;

    // pkexec's and the helper's exit status as an outcome.
    static Outcome outcomeOf(int waitStatus);
    // The sentence for an install that ran: its wait status and what pkexec and the helper wrote
    // to standard error (read for the reason, never repeated).
    static std::string reportOf(int waitStatus, std::string_view said);

private:
    void reap();
    void readSaid();
    void finish(Outcome outcome, bool problem, const std::string& sentence);

    platform::SerialQueue& queue_;
    Places places_;
    int pid_ = -1;
    int pidFd_ = -1;
    std::unique_ptr<platform::QueueSource> exitSource_;
    std::function<void(Outcome)> done_;
    Report report_;
    // pkexec's standard error, read while it runs; the first few kilobytes are kept.
    int saidFd_ = -1;
    std::unique_ptr<platform::QueueSource> saidSource_;
    std::string said_;
};

}  // namespace vellox::companion
