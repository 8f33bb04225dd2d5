#include "CompanionUI/MenuPanelView.h"

#include "CompanionUI/AllowedKeysView.h"
#include "CompanionUI/BrandMarks.h"
#include "CompanionUI/CableOfferRow.h"
#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacDisplays.h"
#include "CompanionUI/MacPulseChip.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacStatus.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/ShowMeHowButton.h"
#include "CompanionUI/SparklineView.h"
#include "CompanionUI/TrustProblemRow.h"
#include "CompanionUI/WifiAllowRow.h"
#include "VelloxCompanionCore/PermissionCopy.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>

#include <limits>

namespace vellox::companion {

namespace {

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::function<void()> run(const std::function<void()>& action) {
    return [action] {
        if (action) action();
    };
}

QWidget* hstack(std::initializer_list<QWidget*> children, int spacing) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (QWidget* child : children)
        row->addWidget(child, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return box;
}

QVBoxLayout* vstack(QBoxLayout* parent, int spacing) {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(spacing);
    parent->addLayout(stack);
    return stack;
}

}  // namespace

MenuPanelView::MenuPanelView(const MenuPanelState& state, MenuPanelActions actions, QWidget* parent)
    : MacWindowSurface(state.glass, parent), state_(state), actions_(std::move(actions)) {
    setFixedWidth(panelWidth);
    setWindowTitle(QStringLiteral("Stylora"));
    setKitRole(this, KitRole::window);
    auto* settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    QObject::connect(settings, &QShortcut::activated, this,
                     [this] { run(actions_.openSettings)(); });
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    QObject::connect(quit, &QShortcut::activated, this, [this] { run(actions_.quit)(); });
    setContent(build());
    fitHeight();
}

void MenuPanelView::setState(const MenuPanelState& state) {
    state_ = state;
    setGlass(state.glass);
    const FocusPlace focus = content() ? focusPlaceIn(content()) : FocusPlace{};
    setContent(build());
    fitHeight();
    restoreFocusPlace(content(), focus);
}

void MenuPanelView::setHeightLimit(std::optional<int> limit) {
    heightLimit_ = limit;
    fitHeight();
}

int MenuPanelView::heightLimit() const {
    if (heightLimit_) return *heightLimit_;
    QScreen* at = screen() ? screen() : QGuiApplication::primaryScreen();
    return at ? at->availableGeometry().height() - 16 : std::numeric_limits<int>::max();
}

void MenuPanelView::fitHeight() {
    // Wrapped texts make the height depend on the width, which is fixed: hug the content.
    QLayout* rows = body_->layout();
    rows->invalidate();
    const int rowsWidth = panelWidth - 32;
    const int rowsHeight = rows->hasHeightForWidth() ? rows->totalHeightForWidth(rowsWidth)
                                                     : rows->totalSizeHint().height();
    scroll_->setFixedHeight(rowsHeight);
    scroll_->parentWidget()->layout()->invalidate();
    scroll_->parentWidget()->updateGeometry();  // drops the cached height of the content
    layout()->invalidate();
    int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(panelWidth)
                                               : layout()->totalSizeHint().height();
    const int limit = heightLimit();
    if (height > limit) {
        // The rows give up what the screen lacks; the header of the menu stays whole.
        scroll_->setFixedHeight(std::max(80, rowsHeight - (height - limit)));
        scroll_->parentWidget()->layout()->invalidate();
        scroll_->parentWidget()->updateGeometry();
        layout()->invalidate();
        height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(panelWidth)
                                               : layout()->totalSizeHint().height();
    }
    setFixedHeight(std::max(height, 1));
}

void MenuPanelView::showEvent(QShowEvent* event) {
    if (!surfaceOpen_ && actions_.menuSurface) actions_.menuSurface(true);
    surfaceOpen_ = true;
    MacWindowSurface::showEvent(event);
}

void MenuPanelView::hideEvent(QHideEvent* event) {
    if (surfaceOpen_ && actions_.menuSurface) actions_.menuSurface(false);
    surfaceOpen_ = false;
    MacWindowSurface::hideEvent(event);
}

QWidget* MenuPanelView::build() {
    namespace P = MenuPanelPresentation;
    const CompanionStatus& s = state_.status;

    auto* content = new QWidget;
    setMacCompact(content, true);
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(12);
    body_ = new QWidget;
    auto* panel = new QVBoxLayout(body_);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(12);

    // 1. Header: mark, wordmark, and the link chip or the headline.
    auto* header = new QWidget;
    header->setFixedHeight(34);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(2, 0, 2, 0);
    setKitRole(header, KitRole::heading);
    header->setAccessibleName(QStringLiteral("Stylora, ") + q(s.headline));
    headerRow->setSpacing(10);
    headerRow->addWidget(new BrandCircle(false, false), 0, Qt::AlignVCenter);
    headerRow->addWidget(new MacWordmark(13), 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    if (auto chip = P::headerChip(state_)) {
        headerRow->addWidget(new MacPulseChip(*chip, run(actions_.openDiagnostics)), 0,
                             Qt::AlignVCenter);
    } else {
        headerRow->addWidget(new MacStatus(q(s.headline), P::signal(s.tone), true), 0,
                             Qt::AlignVCenter);
    }
    panel->addWidget(header);

    // 2. The device and its pen activity.
    auto* device = vstack(panel, 6);
    // A detail beside the title that would squeeze the title into several lines (paused while
    // no iPad is there) goes under it instead.
    const double besideRoom = panelWidth - 32 - 18 - 6 - 12 - 12;
    const bool fitsBeside = QFontMetricsF(macFont(14, 400)).horizontalAdvance(q(s.device)) +
                                QFontMetricsF(macFont(13, 400)).horizontalAdvance(q(s.detail)) <=
                            besideRoom;
    if (P::deviceDetailAsSubtitle(s) || !fitsBeside) {
        device->addWidget(
            new MacTitleRow(q(s.device), q(s.detail), std::nullopt, std::nullopt, false, false));
    } else {
        auto* detail =
            new KitLabel(q(s.detail), 13, 400, MacPalette::secondaryText, KitLabel::Lines::one);
        detail->setContentsMargins(0, 0, 12, 0);
        detail->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        device->addWidget(new MacTitleRow(q(s.device), std::nullopt, std::nullopt, std::nullopt,
                                          false, false, detail));
    }
    auto activity = P::activity(state_.packets, state_.rates);
    auto* rate = new KitLabel(QString::fromStdString(activity.text), 13, 400, activity.textColour,
                              KitLabel::Lines::one);
    auto* line = new SparklineView(state_.rates, activity.lineColour);
    auto* activityControl = new QWidget;
    auto* activityRow = new QHBoxLayout(activityControl);
    activityRow->setContentsMargins(0, 0, 12, 0);
    activityRow->setSpacing(12);
    activityRow->addWidget(rate, 0, Qt::AlignVCenter);
    activityRow->addStretch(1);
    activityRow->addWidget(line, 0, Qt::AlignVCenter);
    activityControl->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    device->addWidget(new MacRow(QStringLiteral("Link activity"), std::nullopt, std::nullopt,
                                 std::nullopt, false, activityControl));

    // 3. Statistics.
    std::vector<MacStats::Item> items;
    for (const auto& item : P::stats(state_))
        items.push_back(
            {QString::fromStdString(item.label), QString::fromStdString(item.value), std::nullopt});
    panel->addWidget(new MacStats(items));

    // 4. The rows that need the user, then Pause input.
    auto* rows = vstack(panel, 6);
    if (state_.keyRequest) {
        AllowedKeysActions keys;
        keys.allowRequestedKey = actions_.allowRequestedKey;
        keys.dismissKeyRequest = actions_.dismissKeyRequest;
        rows->addWidget(new KeyRequestRow(*state_.keyRequest, keys));
    }
    if (state_.versionNotice) {
        auto* notice = new MacTitleRow(q(*state_.versionNotice), std::nullopt,
                                       CompanionStatus::Signal::failed, std::nullopt, false, false);
        // Wrapped rather than shrunk and cut: the whole notice is the point of the row.
        rows->addWidget(notice);
    }
    if (state_.trustProblem)
        rows->addWidget(
            new TrustProblemRow(*state_.trustProblem, true, run(actions_.forgetAllIPads)));
    if (state_.wifiAllow)
        rows->addWidget(new WifiAllowRow(*state_.wifiAllow, actions_.answerWifiAllow));
    if (const auto question = P::cableQuestion(state_))
        rows->addWidget(new CableOfferRow(*question, state_.cableOffer->fingerprintHex,
                                          actions_.pairCableOffer, actions_.dismissCableOffer));
    for (const auto& notice : P::notices(state_))
        rows->addWidget(new MacTitleRow(q(notice.title), q(notice.text),
                                        CompanionStatus::Signal::failed, std::nullopt, true,
                                        false));
    if (!state_.accessibilityGranted || state_.inputAccessLimit) {
        const InputAccessRow row =
            state_.inputAccessLimit.value_or(InputAccessRow::make(probe::PostingReach::none));
        auto* buttons = hstack({new MacButton(QStringLiteral("Allow"), MacButton::Kind::primary,
                                              false, true, run(actions_.requestAccessibility)),
                                new ShowMeHowButton(run(actions_.showAccessibilityHowTo))},
                               12);
        rows->addWidget(new MacTitleRow(q(row.title), q(row.detail),
                                        state_.inputAccessLimit ? CompanionStatus::Signal::waiting
                                                                : CompanionStatus::Signal::failed,
                                        std::nullopt, true, false, buttons));
    }
    const DisplayPanelState& d = state_.display;
    if (d.visible) {
        if (d.stacked) {
            auto* action =
                new MacButton(q(DisplayPanelState::actionTitle(d.action)), MacButton::Kind::primary,
                              false, true, run(actions_.requestScreenRecording));
            // One action, one label: a button that already leads to the how-to has no link
            // beside it saying the same.
            auto* buttons =
                d.action == DisplayPanelState::Action::openSettings
                    ? hstack({action}, 12)
                    : hstack({action, new ShowMeHowButton(run(actions_.showScreenRecordingHowTo))},
                             12);
            rows->addWidget(new MacTitleRow(
                q(d.title), d.subtitle ? std::optional(q(*d.subtitle)) : std::nullopt,
                CompanionStatus::Signal::failed, std::nullopt, true, false, buttons));
        } else {
            QWidget* trailing = nullptr;
            if (d.action == DisplayPanelState::Action::stop)
                trailing = new MacButton(q(DisplayPanelState::actionTitle(d.action)),
                                         MacButton::Kind::secondary, false, true,
                                         run(actions_.stopDisplay));
            else if (d.action == DisplayPanelState::Action::resume)
                trailing = new MacButton(q(DisplayPanelState::actionTitle(d.action)),
                                         MacButton::Kind::primary, false, true,
                                         run(actions_.resumeDisplay));
            std::optional<CompanionStatus::Signal> signal;
            if (d.live) signal = CompanionStatus::Signal::on;
            rows->addWidget(new MacTitleRow(q(d.title), std::nullopt, signal, std::nullopt, false,
                                            false, trailing));
        }
    }
    auto setPaused = actions_.setPaused;
    rows->addWidget(new MacToggleRow(QStringLiteral("Pause input"), std::nullopt,
                                     q(PairingCopy::pauseInput), false, std::nullopt, state_.paused,
                                     [setPaused](bool on) {
                                         if (setPaused) setPaused(on);
                                     }));

    // 5. Without a receiver, why.
    if (state_.noReceiverReason && !state_.noReceiverReason->empty()) {
        panel->addSpacing(-4);  // a footnote sits close under the block above it
        panel->addWidget(new MacFoot(q(*state_.noReceiverReason)));
    }

    scroll_ = kitScrollArea(body_);
    outer->addWidget(scroll_);
    panel = outer;

    // 6, 7. A hairline, then Settings… and Quit, outside the scrolled rows.
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette hairline = divider->palette();
    hairline.setColor(QPalette::Window, qcolor(MacPalette::hairline));
    divider->setPalette(hairline);
    panel->addSpacing(-2);
    panel->addWidget(divider);
    panel->addSpacing(-6);
    auto* menu = vstack(panel, 0);
    menu->addWidget(new MacMenuItem(QStringLiteral("Settings…"), QStringLiteral("Ctrl+,"),
                                    run(actions_.openSettings)));
    menu->addWidget(new MacMenuItem(QStringLiteral("Quit Stylora"), QStringLiteral("Ctrl+Q"),
                                    run(actions_.quit)));
    return content;
}

}  // namespace vellox::companion
