#pragma once

#include "CompanionUI/CommandText.h"

#include <QWidget>

namespace vellox::companion {

// The udev rule that gives the seat's user /dev/uinput and the two commands that install it, as
// text the user can copy, wrapped only between words: what the Accessibility how-to shows when the
// one-click install could not be used, or wrote the rule but udev could not apply it
// (ruleNotApplied).
class InputAccessSteps : public QWidget {
public:
    explicit InputAccessSteps(bool ruleNotApplied = false, QWidget* parent = nullptr);

    CommandText* rule() const { return rule_; }
    CommandText* command(int index) const { return commands_[index]; }

private:
    CommandText* rule_;
    CommandText* commands_[2];
};

}  // namespace vellox::companion
