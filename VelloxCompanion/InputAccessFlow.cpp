#include "VelloxCompanion/InputAccessFlow.h"

namespace vellox::companion {

InputAccessFlow::InputAccessFlow(std::shared_ptr<InputAccessInstaller> installer, Hooks hooks)
    : installer_(std::move(installer)), hooks_(std::move(hooks)) {}

void InputAccessFlow::perform(const std::vector<AccessibilityGuide::Effect>& effects) {
    if (effects.empty()) return;
    if (hooks_.accessible && hooks_.accessible()) {
        if (hooks_.showHowTo) hooks_.showHowTo();
        return;
    }
    if (installing_) return;
    if (!installer_) {
        ruleNotApplied_ = false;
        showManual();
        return;
    }
    if (installer_->ruleInstalled()) {
        // The rule is there but the node is not ours: udev has not applied it to this session
        // (or the user is not at a seat). Check once more, then show how to apply it by hand.
        if (hooks_.recheck) hooks_.recheck();
        if (!(hooks_.accessible && hooks_.accessible())) showManual();
        return;
    }
    installing_ = true;
    installer_->install([this, alive = std::weak_ptr<bool>(alive_)](auto outcome) {
        if (alive.lock()) installed(outcome);
    });
}

void InputAccessFlow::installed(InputAccessInstaller::Outcome outcome) {
    installing_ = false;
    ruleNotApplied_ = outcome == InputAccessInstaller::Outcome::notApplied;
    if (hooks_.recheck) hooks_.recheck();
    if (outcome == InputAccessInstaller::Outcome::installed && hooks_.accessible &&
        hooks_.accessible()) {
        manualSteps_ = false;
        return;
    }
    showManual();
}

void InputAccessFlow::showManual() {
    manualSteps_ = true;
    if (hooks_.showHowTo) hooks_.showHowTo();
}

}  // namespace vellox::companion
