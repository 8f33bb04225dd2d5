#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vellox::companion {

// Puts the udev rule that gives the seat's user write access to /dev/uinput in place, asking the
// system for the administrator's consent. Lives on the main queue.
class InputAccessInstaller {
public:
    enum class Outcome : uint8_t {
        installed,   // the rule is in place and udev has applied it
        declined,    // the user dismissed the password dialog or was not allowed
        missing,     // no way to ask for consent here (no pkexec, or no helper)
        failed,      // asked and allowed, but the rule could not be written
        notApplied,  // asked and allowed, and the rule written, but udev could not apply it
    };

    virtual ~InputAccessInstaller() = default;
    // Whether the rule is already in place (installed by the package, or by an earlier grant).
    virtual bool ruleInstalled() = 0;
    // Starts the install; `done` runs later on the main queue, exactly once.
    virtual void install(std::function<void(Outcome)> done) = 0;
};

// An installer for tests: answers every install with `outcome`, later, through `post`.
class MemoryInputAccessInstaller final : public InputAccessInstaller {
public:
    bool ruleInstalled() override { return installedAlready; }
    void install(std::function<void(Outcome)> done) override {
        ++installs;
        pending = std::move(done);
    }
    // Delivers the answer of the last install, as the queue would.
    void finish() {
        auto done = std::move(pending);
        pending = nullptr;
        if (done) done(outcome);
    }

    bool installedAlready = false;
    Outcome outcome = Outcome::installed;
    int installs = 0;
    std::function<void(Outcome)> pending;
};

}  // namespace vellox::companion
