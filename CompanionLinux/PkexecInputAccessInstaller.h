#pragma once

#include "Platform/SerialQueue.h"
#include "VelloxCompanion/InputAccessInstaller.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace vellox::companion {

// Installs the uinput rule by running the program's fixed helper as root through pkexec: polkit
// shows the desktop's password dialog, and the helper writes the one rule it carries and has udev
// apply it. pkexec is found on PATH. Nothing the caller gives reaches the helper: it takes no
// arguments. Lives on the main queue.
class PkexecInputAccessInstaller final : public InputAccessInstaller {
public:
    struct Places {
        std::filesystem::path helper;  // absolute
        // Where a rule already in place is looked for.
        std::vector<std::filesystem::path> ruleFiles;
    };

    // The helper beside the program (a build tree) or in the installed libexec folder, and the
    // package's and the local rule files.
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
