/*
 * Builds the row that asks the user about an iPad offered over the cable. The title and warning go
 * to the MacTitleRow base, and a further widget stacks the fingerprint above the two buttons. Both
 * buttons are wired through one helper, so either answer hands back the fingerprint hex taken from
 * the offer when the row was built.
 */
#include "CompanionUI/CableOfferRow.h"

#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacDisplays.h"
#include "CompanionUI/Presentation/IPadPageState.h"
#include "VelloxCompanionCore/MacWelcome.h"
#include "VelloxCompanionCore/PeerLabel.h"

#include <QBoxLayout>

namespace vellox::companion {

namespace {

// The length is passed on because a string_view need not end in a null character.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CableOfferRow::CableOfferRow(const receiver::TrustedDevice& offer, Answer pair, Answer dismiss,
                             QWidget* parent)
    : MacTitleRow(q(IPadPageTexts::cableOfferTitle(PeerLabel::shown(offer.label))),
                  q(IPadPageTexts::cableOfferText()), std::nullopt, std::nullopt, true, false,
                  nullptr, parent) {
    auto* trailing = new QWidget;
    auto* stack = new QVBoxLayout(trailing);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    fingerprint_ = new MacField(q(offer.fingerprint), true);
    fingerprint_->setAccessibleName(
        q(IPadPageTexts::spokenFingerprint(PeerLabel::shown(offer.label), offer.fingerprint)));
    stack->addWidget(fingerprint_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // The hex and the callback are captured by copy, since a click comes long after the
    // constructor's references have gone. An empty callback makes the click do nothing.
    auto send = [hex = offer.fingerprintHex](const Answer& answer) {
        return [answer, hex] {
            if (answer) answer(hex);
        };
    };
    notNow_ = new MacButton(q(MacWelcome::notNow), MacButton::Kind::secondary, false, true,
                            send(dismiss));
    pair_ =
        new MacButton(QStringLiteral("Pair"), MacButton::Kind::primary, false, true, send(pair));
    buttons->addWidget(notNow_);
    buttons->addWidget(pair_);
    buttons->addStretch(1);
    stack->addLayout(buttons);
    contentLayout()->addWidget(trailing);
}

}  // namespace vellox::companion
