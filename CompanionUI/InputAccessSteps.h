#pragma once

#include <QWidget>

namespace vellox::companion {

class KitLabel;

// The udev rule that gives the seat's user /dev/uinput and the two commands that install it, as
// text the user can select and copy: what the Accessibility how-to shows when the one-click
// install could not be used, or wrote the rule but udev could not apply it (ruleNotApplied).
class InputAccessSteps : public QWidget {
public:
    explicit InputAccessSteps(bool ruleNotApplied = false, QWidget* parent = nullptr);

    KitLabel* rule() const { return rule_; }
    KitLabel* command(int index) const { return commands_[index]; }

private:
    KitLabel* rule_;
    KitLabel* commands_[2];
};

}  // namespace vellox::companion
