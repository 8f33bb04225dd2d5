/*
 * Turns a pairing problem's text into a failed-status title row, adding a red-styled button that
 * forgets all iPads only when the text is one that this mends.
 */
#include "CompanionUI/TrustProblemRow.h"

#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/Presentation/IPadPageState.h"

namespace vellox::companion {

namespace {

// The callback is moved into the button's own handler, so it lives as long as that handler, and an
// empty one makes a press do nothing.
MacButton* makeForgetAll(std::function<void()> forgetAll) {
    auto* button =
        new MacButton(QString::fromUtf8(IPadPageTexts::forgetAll), MacButton::Kind::danger, false,
                      true, [forgetAll = std::move(forgetAll)] {
                          if (forgetAll) forgetAll();
                      });
    // It acts at once: a screen reader says so before it is pressed.
    button->setAccessibleDescription(QString::fromUtf8(IPadPageTexts::forgetAllHint));
    return button;
}

}  // namespace

// `buttonBelow` goes to the base together with its negation, so exactly one of those two flags is
// set.
TrustProblemRow::TrustProblemRow(const std::string& problem, bool buttonBelow,
                                 std::function<void()> forgetAll, QWidget* parent)
    : MacTitleRow(QStringLiteral("Pairing unavailable"),
                  QString::fromStdString(IPadPageTexts::wrappable(problem)),
                  CompanionStatus::Signal::failed, std::nullopt, buttonBelow, !buttonBelow,
                  IPadPageTexts::forgetAllMends(problem) ? makeForgetAll(std::move(forgetAll))
                                                         : nullptr,
                  parent) {
    // Stays null when no button was built above.
    forgetAll_ = findChild<MacButton*>();
    // Read as written: the break hints are for the eye only.
    if (subtitleLabel()) subtitleLabel()->setAccessibleName(QString::fromStdString(problem));
}

}  // namespace vellox::companion
