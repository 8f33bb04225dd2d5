/*
 * Lays out a caption, the rows of the two rights, a footnote and the allowed-keys block, and keeps
 * them in step with the page state. The constructor and setState() both store the state first and
 * then run apply(), which turns it into lists of keyed rows for two KitRows. A row is a key, a
 * maker and, where texts can change under the same key, an updater. The key stands for the row's
 * shape, so whatever an updater does not set has to be part of the key or stay constant.
 */
#include "CompanionUI/PermissionsSection.h"

#include "CompanionUI/KitLabel.h"
#include "CompanionUI/KitRows.h"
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

// The length is passed along because a string_view need not end in a null character.
QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Calling an empty std::function throws, so the wrapper tests it at the time of the call. It holds
// its own copy of the action and is itself never empty, so code that must know whether an action
// exists has to test the original.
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
    // The stretch takes the spare width, which puts the link at the right edge and keeps the text
    // at the left when there is no link.
    row->addStretch(1);
    // Tests the action as it was passed in; after orNothing() it would look set in either case.
    if (!open) return box;
    auto* link = new MacDropdownButton(qtext(PermissionsTexts::openSettings),
                                       MacDropdownButton::Chevron::right, orNothing(open));
    // The kit's size hint rounds the title's width down, which would cut its last letter.
    link->setFixedWidth(link->sizeHint().width() + 1);
    row->addWidget(link);
    return box;
}

// An action button and "Show me how" side by side; the button alone when it already leads to the
// how-to (one action, one label). `describes` says what the button does, as both rows may ask
// with an "Allow" at once.
QWidget* actionAndHowTo(const QString& title, const QString& describes,
                        const std::function<void()>& action, const std::function<void()>& howTo,
                        bool withLink = true) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* button = new MacButton(title, MacButton::Kind::primary, false, true, orNothing(action));
    if (!describes.isEmpty()) button->setAccessibleDescription(describes);
    row->addWidget(button);
    // Without the link, howTo is not used at all.
    if (withLink) row->addWidget(new ShowMeHowButton(orNothing(howTo)));
    row->addStretch(1);
    return box;
}

}  // namespace

// Both KitRows must exist before apply() runs, as it fills them. The constructor calls apply()
// directly because setState() would see the same state and return early.
PermissionsSection::PermissionsSection(const PermissionsPageState& state,
                                       PermissionsActions actions, QWidget* parent)
    : QWidget(parent), state_(state), actions_(std::move(actions)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new MacCap(qtext(PermissionsTexts::cap)));
    rights_ = new KitRows(6);
    column->addWidget(rights_);
    column->addWidget(new MacFoot(qtext(PermissionCopy::foot)));
    keys_ = new KitRows(0);
    column->addWidget(keys_);
    apply();
}

void PermissionsSection::setState(const PermissionsPageState& state) {
    if (state == state_) return;
    // Stored before apply(), which reads state_ and not a parameter; the row makers reach the
    // state and the actions through this as well.
    state_ = state;
    apply();
}

namespace {

// What tells one allowed-keys block from another: its chords and the pending one.
std::string keysKey(const AllowedKeys& allowed, const KeyRequest& request) {
    // Chords 4/2 and 7/0 with 5/0 pending give "keys.4/2.7/0?5/0". The separators keep 1/12 apart
    // from 11/2, and the "?" keeps a pending chord apart from an allowed one. Order counts: the
    // same chords in another order make another key.
    std::string key = "keys";
    for (const KeyChord& chord : allowed.chords)
        key.append(".")
            .append(std::to_string(chord.keyCode))
            .append("/")
            .append(std::to_string(chord.modifiers.rawValue));
    if (request.pending) {
        key.append("?")
            .append(std::to_string(request.pending->keyCode))
            .append("/")
            .append(std::to_string(request.pending->modifiers.rawValue));
    }
    return key;
}

}  // namespace

void PermissionsSection::apply() {
    std::vector<KitRows::Row> rows;
    // A limit takes precedence even when the right is granted, so the granted row needs both the
    // right and no limit.
    if (state_.inputAccessLimit || !state_.accessibilityGranted) {
        // Posting works short of what uinput gives, or not at all: said with the way to it.
        const bool limited = state_.inputAccessLimit.has_value();
        // The limit is dereferenced only in the branch where it is known to be set; the same goes
        // for the detail below.
        const QString title = limited ? qtext(state_.inputAccessLimit->title)
                                      : qtext(PermissionsTexts::accessibilityOff);
        const QString detail =
            limited ? qtext(state_.inputAccessLimit->detail) : qtext(PermissionCopy::off);
        const Signal signal = limited ? Signal::waiting : Signal::failed;
        // Limited and off share one key because they differ only in title, detail and signal,
        // which the updater sets; the buttons are the same for both. The lambdas capture these
        // locals by value, since they may run after apply() has returned.
        rows.push_back({"input.ask",
                        [this, title, detail, signal] {
                            return new MacTitleRow(title, detail, signal, std::nullopt, true, false,
                                                   actionAndHowTo(qtext(PermissionCopy::allow),
                                                                  qtext(PermissionCopy::allowHint),
                                                                  actions_.requestAccessibility,
                                                                  actions_.showAccessibilityHowTo));
                        },
                        [title, detail, signal](QWidget* widget) {
                            // The cast is unchecked: it relies on the maker under this key
                            // building a MacTitleRow. Changing the widget type there means
                            // changing it here too.
                            auto* row = static_cast<MacTitleRow*>(widget);
                            row->setTitle(title);
                            row->setSubtitle(detail);
                            row->setSignal(signal);
                        }});
    } else {
        // There is no updater, as the texts are constants and the actions are not changed after
        // construction.
        rows.push_back({"input.granted", [this] {
                            auto* row =
                                new MacRow(qtext(PermissionsTexts::accessibility), std::nullopt,
                                           qtext(PermissionCopy::allowed), Signal::on, false,
                                           grantedControl(actions_.openAccessibilitySettings));
                            row->setAccessibleName(qtext(PermissionsTexts::accessibility));
                            return row;
                        }});
    }

    // The last branch takes Attention with std::get, which throws for any other alternative, so a
    // new one in the variant needs a branch of its own before it.
    const auto& recording = state_.screenRecording.value;
    if (std::holds_alternative<ScreenRecordingRow::NotAsked>(recording)) {
        rows.push_back({"recording.notAsked", [] {
                            auto* quiet =
                                new KitLabel(qtext(ScreenRecordingRow::notAskedText), 13, 400,
                                             MacPalette::secondaryText, KitLabel::Lines::one);
                            auto* row =
                                new MacRow(qtext(PermissionsTexts::screenRecording), std::nullopt,
                                           std::nullopt, Signal::paused, false, quiet);
                            // The spoken name takes its second half from the label itself, so what
                            // is read out and what is shown stay the same.
                            row->setAccessibleName(qtext(PermissionsTexts::screenRecording) +
                                                   QStringLiteral(", ") + quiet->text());
                            return row;
                        }});
    } else if (std::holds_alternative<ScreenRecordingRow::Allowed>(recording)) {
        rows.push_back({"recording.allowed", [this] {
                            auto* row = new MacRow(
                                qtext(PermissionsTexts::screenRecording), std::nullopt,
                                qtext(PermissionCopy::screenRecordingFoot), Signal::on, false,
                                grantedControl(actions_.openScreenRecordingSettings));
                            row->setAccessibleName(qtext(PermissionsTexts::screenRecording));
                            return row;
                        }});
    } else {
        // Copied, because the lambdas below hold it by value while state_ may be replaced. The
        // action's number goes into the key since the button's title, its hint and the how-to link
        // depend on it, and the updater touches none of them. An action numbered 1 with a subtitle
        // gives "recording.ask.1.subtitle".
        const DisplayPanelState panel = std::get<ScreenRecordingRow::Attention>(recording).state;
        // Whatever the panel's action, the button asks the Display controller: it shows the
        // prompt on the first ask and the way to the setting after that.
        rows.push_back(
            {"recording.ask." + std::to_string(static_cast<int>(panel.action)) +
                 (panel.subtitle ? ".subtitle" : ""),
             [this, panel] {
                 // Left empty when the panel has no subtitle, which the key's missing ".subtitle"
                 // reflects.
                 std::optional<QString> subtitle;
                 if (panel.subtitle) subtitle = QString::fromStdString(*panel.subtitle);
                 return new MacTitleRow(
                     QString::fromStdString(panel.title), subtitle, Signal::failed, std::nullopt,
                     true, false,
                     actionAndHowTo(qtext(DisplayPanelState::actionTitle(panel.action)),
                                    panel.action == DisplayPanelState::Action::requestPermission
                                        ? qtext(PermissionCopy::screenRecordingAllowHint)
                                        : QString(),
                                    actions_.requestScreenRecording,
                                    actions_.showScreenRecordingHowTo,
                                    panel.action != DisplayPanelState::Action::openSettings));
             },
             [panel](QWidget* widget) {
                 auto* row = static_cast<MacTitleRow*>(widget);
                 row->setTitle(QString::fromStdString(panel.title));
                 // Nothing has to be cleared in the other case: a panel that loses its subtitle
                 // gets a different key, so this updater does not meet a row with an old one.
                 if (panel.subtitle) row->setSubtitle(QString::fromStdString(*panel.subtitle));
             }});
    }
    rights_->show(std::move(rows));
    // The block has no updater; a changed chord or pending request reaches it through a new key.
    // Anything further that the block is to follow must be added to keysKey() too.
    keys_->show({{keysKey(state_.allowedKeys, state_.keyRequests), [this] {
                      return new AllowedKeysBlock(state_.allowedKeys, state_.keyRequests,
                                                  actions_.keys);
                  }}});
    // Comes last, once both lists have been given the rows of this state.
    keepWrapHeights(this);
}

}  // namespace vellox::companion
