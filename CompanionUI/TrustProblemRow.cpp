#include "CompanionUI/TrustProblemRow.h"

#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/Presentation/IPadPageState.h"

namespace vellox::companion {

namespace {

MacButton* makeRemoveAll(std::function<void()> removeAll) {
    return new MacButton(QString::fromUtf8(IPadPageTexts::removeAll), MacButton::Kind::danger,
                         false, true, [removeAll = std::move(removeAll)] {
                             if (removeAll) removeAll();
                         });
}

}  // namespace

TrustProblemRow::TrustProblemRow(const std::string& problem, bool buttonBelow,
                                 std::function<void()> removeAll, QWidget* parent)
    : MacTitleRow(QStringLiteral("Pairing unavailable"),
                  QString::fromStdString(IPadPageTexts::wrappable(problem)),
                  CompanionStatus::Signal::failed, std::nullopt, buttonBelow, !buttonBelow,
                  makeRemoveAll(std::move(removeAll)), parent) {
    removeAll_ = findChild<MacButton*>();
    // Read as written: the break hints are for the eye only.
    if (subtitleLabel()) subtitleLabel()->setAccessibleName(QString::fromStdString(problem));
}

}  // namespace vellox::companion
