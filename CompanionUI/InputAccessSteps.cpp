/*
 * Builds a column of manual setup steps from InputAccessRule: a heading, an intro, the rule text,
 * a second intro and two commands. Everything is built in the constructor.
 */
#include "CompanionUI/InputAccessSteps.h"

#include "CompanionUI/CommandText.h"
#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacStyle.h"
#include "VelloxCompanionCore/InputAccessRule.h"

#include <QBoxLayout>

namespace vellox::companion {

namespace {

// Passes the length explicitly, since a string_view need not end in a null.
QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// ruleNotApplied changes only the two intros; title, rule and commands stay the same. The labels
// and command boxes are made without a parent: the layout, installed on this widget, gives them
// one, which then deletes them.
InputAccessSteps::InputAccessSteps(bool ruleNotApplied, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* title = new KitLabel(text(InputAccessRule::manualTitle), 13, 600, MacPalette::text,
                               KitLabel::Lines::one);
    setKitRole(title, KitRole::heading);
    column->addWidget(title);
    column->addWidget(new KitLabel(
        text(ruleNotApplied ? InputAccessRule::notAppliedIntro : InputAccessRule::manualIntro), 12,
        400, MacPalette::secondaryText, KitLabel::Lines::wrap));
    rule_ = new CommandText(text(InputAccessRule::rule));
    column->addWidget(rule_);
    column->addWidget(new KitLabel(text(ruleNotApplied ? InputAccessRule::notAppliedCommandsIntro
                                                       : InputAccessRule::manualCommandsIntro),
                                   12, 400, MacPalette::secondaryText, KitLabel::Lines::wrap));
    const auto commands = InputAccessRule::commands();
    // The count is fixed, so commands_ and InputAccessRule::commands() must each hold at least two
    // entries.
    for (int i = 0; i < 2; ++i) {
        commands_[i] = new CommandText(text(commands[static_cast<size_t>(i)]));
        column->addWidget(commands_[i]);
    }
}

}  // namespace vellox::companion
