/*
 * Builds the question's row on top of the base title row: the code first, then the two answer
 * buttons below it. Both buttons report through the one callback, each with an answer made from
 * the question this row was built with.
 */
#include "CompanionUI/WifiAllowRow.h"

#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacText.h"
#include "VelloxCompanionCore/MacWelcome.h"
#include "VelloxCompanionCore/PeerLabel.h"
#include "VelloxCompanionCore/PermissionCopy.h"

#include <QBoxLayout>

namespace vellox::companion {

namespace {

// Passes the length along because a string_view need not end in a null character.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

WifiAllowRow::WifiAllowRow(const receiver::WifiAllowQuestion& question,
                           std::function<void(const WifiAllowAnswer&)> answer, QWidget* parent)
    : MacTitleRow(q(MacWelcome::allowTitle(PeerLabel::shown(question.label))),
                  q(PairingCopy::wifiAllow), std::nullopt, std::nullopt, true, false, nullptr,
                  parent) {
    auto* trailing = new QWidget;
    auto* stack = new QVBoxLayout(trailing);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(new MacCode(q(question.code), QStringLiteral("Code")));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // Makes one press handler per button. The callback and question are captured by value, since
    // the constructor's reference parameters may be gone by the time a button is pressed.
    auto send = [answer, question](bool allow) {
        return [answer, question, allow] {
            if (answer) answer(WifiAllowAnswer::to(question, allow));
        };
    };
    notNow_ =
        new MacButton(q(MacWelcome::notNow), MacButton::Kind::secondary, false, true, send(false));
    allow_ = new MacButton(q(MacWelcome::allow), MacButton::Kind::primary, false, true, send(true));
    // Two answers named alike in the panel and the iPad page: each says what it answers.
    notNow_->setAccessibleDescription(titleLabel()->text());
    allow_->setAccessibleDescription(titleLabel()->text());
    buttons->addWidget(notNow_);
    buttons->addWidget(allow_);
    // The stretch takes the spare width, keeping the buttons together at the leading edge.
    buttons->addStretch(1);
    stack->addLayout(buttons);
    // Adding it to the row's layout gives `trailing`, created without a parent, its owner.
    contentLayout()->addWidget(trailing);
}

}  // namespace vellox::companion
