#include "CompanionUI/PermissionsSection.h"

#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/SettingsView.h"
#include "CompanionUI/ShowMeHowButton.h"
#include "VelloxCompanionCore/PermissionCopy.h"

#include <QBoxLayout>

namespace vellox::companion {

namespace {

using Signal = CompanionStatus::Signal;

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::function<void()> orNothing(const std::function<void()>& action) {
    return [action] {
        if (action) action();
    };
}

// "Allowed" and the way to where the right is set, when there is one.
QWidget* grantedControl(const std::function<void()>& open) {
    auto* box = new QWidget;
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new KitLabel(qtext(PermissionsTexts::allowed), 13, 400,
                                MacPalette::secondaryText, KitLabel::Lines::one));
    row->addStretch(1);
    if (!open) return box;
    auto* link = new MacDropdownButton(qtext(PermissionsTexts::openSettings),
                                       MacDropdownButton::Chevron::right, orNothing(open));
    // The kit's size hint rounds the title's width down, which would cut its last letter.
    link->setFixedWidth(link->sizeHint().width() + 1);
    row->addWidget(link);
    return box;
}

// An action button and "Show me how" side by side; the button alone when it already leads to the
// how-to (one action, one label).
QWidget* actionAndHowTo(const QString& title, const std::function<void()>& action,
                        const std::function<void()>& howTo, bool withLink = true) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new MacButton(title, MacButton::Kind::primary, false, true, orNothing(action)));
    if (withLink) row->addWidget(new ShowMeHowButton(orNothing(howTo)));
    row->addStretch(1);
    return box;
}

}  // namespace

PermissionsSection::PermissionsSection(const PermissionsPageState& state,
                                       PermissionsActions actions, QWidget* parent)
    : QWidget(parent), state_(state), actions_(std::move(actions)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    build();
}

void PermissionsSection::setState(const PermissionsPageState& state) {
    if (state == state_) return;
    state_ = state;
    build();
}

void PermissionsSection::build() {
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    body_ = new QWidget;
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new MacCap(qtext(PermissionsTexts::cap)));

    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    if (const auto& limit = state_.inputAccessLimit) {
        // Posting works, short of what uinput gives: said with the way to it.
        rows->addWidget(new MacTitleRow(
            qtext(limit->title), qtext(limit->detail), Signal::waiting, std::nullopt, true, false,
            actionAndHowTo(qtext(PermissionCopy::allow), actions_.requestAccessibility,
                           actions_.showAccessibilityHowTo)));
    } else if (state_.accessibilityGranted) {
        auto* row = new MacRow(qtext(PermissionsTexts::accessibility), std::nullopt,
                               qtext(PermissionCopy::allowed), Signal::on, false,
                               grantedControl(actions_.openAccessibilitySettings));
        row->setAccessibleName(qtext(PermissionsTexts::accessibility));
        rows->addWidget(row);
    } else {
        rows->addWidget(new MacTitleRow(
            qtext(PermissionsTexts::accessibilityOff), qtext(PermissionCopy::off), Signal::failed,
            std::nullopt, true, false,
            actionAndHowTo(qtext(PermissionCopy::allow), actions_.requestAccessibility,
                           actions_.showAccessibilityHowTo)));
    }

    const auto& recording = state_.screenRecording.value;
    if (std::holds_alternative<ScreenRecordingRow::NotAsked>(recording)) {
        auto* quiet = new KitLabel(qtext(ScreenRecordingRow::notAskedText), 13, 400,
                                   MacPalette::secondaryText, KitLabel::Lines::one);
        auto* row = new MacRow(qtext(PermissionsTexts::screenRecording), std::nullopt, std::nullopt,
                               Signal::paused, false, quiet);
        row->setAccessibleName(qtext(PermissionsTexts::screenRecording) + QStringLiteral(", ") +
                               quiet->text());
        rows->addWidget(row);
    } else if (std::holds_alternative<ScreenRecordingRow::Allowed>(recording)) {
        auto* row = new MacRow(qtext(PermissionsTexts::screenRecording), std::nullopt,
                               qtext(PermissionCopy::screenRecordingFoot), Signal::on, false,
                               grantedControl(actions_.openScreenRecordingSettings));
        row->setAccessibleName(qtext(PermissionsTexts::screenRecording));
        rows->addWidget(row);
    } else {
        const DisplayPanelState& panel = std::get<ScreenRecordingRow::Attention>(recording).state;
        std::optional<QString> subtitle;
        if (panel.subtitle) subtitle = QString::fromStdString(*panel.subtitle);
        // Whatever the panel's action, the button asks the Display controller: it shows the
        // prompt on the first ask and the way to the setting after that.
        rows->addWidget(new MacTitleRow(
            QString::fromStdString(panel.title), subtitle, Signal::failed, std::nullopt, true,
            false,
            actionAndHowTo(qtext(DisplayPanelState::actionTitle(panel.action)),
                           actions_.requestScreenRecording, actions_.showScreenRecordingHowTo,
                           panel.action != DisplayPanelState::Action::openSettings)));
    }
    column->addLayout(rows);
    column->addWidget(new MacFoot(qtext(PermissionCopy::foot)));
    column->addWidget(new AllowedKeysBlock(state_.allowedKeys, state_.keyRequests, actions_.keys));
    keepWrapHeights(body_);
    column_->addWidget(body_);
}

}  // namespace vellox::companion
