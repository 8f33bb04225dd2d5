#pragma once

#include "VelloxCompanion/InputAccessInstaller.h"
#include "VelloxCompanionCore/AccessibilityGuide.h"

#include <functional>
#include <memory>
#include <vector>

namespace vellox::companion {

// What "Allow" does for the right to post input on Linux. There is no system prompt: while
// /dev/uinput is not writable, a press installs the udev rule through the installer (one password
// dialog) and the right turns on without a logout. Where the rule is already there (the package
// ships it) a press only checks again. When the install cannot be asked for, is declined or does
// not help, the how-to opens with the rule and the commands to type. Once the right is there, the
// guide's settings page is the how-to. Lives on the main queue.
class InputAccessFlow {
public:
    struct Hooks {
        // Whether /dev/uinput is writable now.
        std::function<bool()> accessible;
        // Reads the right again (the model's own check).
        std::function<void()> recheck;
        // Opens the how-to (with the typed steps when manualSteps() is true).
        std::function<void()> showHowTo;
    };

    InputAccessFlow(std::shared_ptr<InputAccessInstaller> installer, Hooks hooks);

    // The guide's effects, performed the Linux way.
    void perform(const std::vector<AccessibilityGuide::Effect>& effects);

    // Whether the how-to should show the rule and the commands to type.
    bool manualSteps() const { return manualSteps_; }
    // Whether they are shown because the rule was written but udev could not apply it, rather
    // than because the password could not be asked for.
    bool ruleNotApplied() const { return ruleNotApplied_; }
    // Whether an install is running (a second press waits for it).
    bool installing() const { return installing_; }

private:
    void installed(InputAccessInstaller::Outcome outcome);
    void showManual();

    std::shared_ptr<InputAccessInstaller> installer_;
    Hooks hooks_;
    bool manualSteps_ = false;
    bool ruleNotApplied_ = false;
    bool installing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vellox::companion
