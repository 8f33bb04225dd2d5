#pragma once

#include "Platform/SerialQueue.h"
#include "VelloxCompanion/InputAccessInstaller.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace vellox::companion {

// Installs the uinput rule by running the program's fixed helper as root through pkexec: polkit
// shows the desktop's password dialog, and the helper writes the one rule it carries and has udev
// apply it. pkexec is the system's own, by its full path: never one found on PATH, which any
// program of the user could put a stand-in on. Nothing the caller gives reaches the helper: it
// takes no arguments. Lives on the main queue.
class PkexecInputAccessInstaller final : public InputAccessInstaller {
public:
    static constexpr const char* systemPkexec = "/usr/bin/pkexec";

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

    PkexecInputAccessInstaller(platform::SerialQueue& queue, Places places);
    ~PkexecInputAccessInstaller() override;

    bool ruleInstalled() override;
    // One dialog at a time: an install asked for while one runs is dropped (its caller waits for
    // the first).
    void install(std::function<void(Outcome)> done) override;

    // pkexec's and the helper's exit status as an outcome.
    static Outcome outcomeOf(int waitStatus);

private:
    void reap();

    platform::SerialQueue& queue_;
    Places places_;
    int pid_ = -1;
    int pidFd_ = -1;
    std::unique_ptr<platform::QueueSource> exitSource_;
    std::function<void(Outcome)> done_;
};

}  // namespace vellox::companion
