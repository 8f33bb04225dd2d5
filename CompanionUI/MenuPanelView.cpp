#include "CompanionUI/MenuPanelView.h"

#include "CompanionUI/AllowedKeysView.h"
#include "CompanionUI/BrandMarks.h"
#include "CompanionUI/CableOfferRow.h"
#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitFocus.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/KitRows.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacDisplays.h"
#include "CompanionUI/MacPulseChip.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacStatus.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/Presentation/IPadPageState.h"
#include "CompanionUI/ShowMeHowButton.h"
#include "CompanionUI/SparklineView.h"
#include "CompanionUI/TrustProblemRow.h"
#include "CompanionUI/WifiAllowRow.h"
#include "CompanionUI/WindowFit.h"
#include "VelloxCompanionCore/MacWelcome.h"
#include "VelloxCompanionCore/PermissionCopy.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSpacerItem>
#include <QTimer>

#include <algorithm>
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

// Where the device's detail stands. A detail beside the title that would squeeze the title into
// several lines (paused while no iPad is there) goes under it instead. Measuring the words shapes
// them, which is dear at the pace of a drawing pen: the few titles and details seen are measured
// once.
MenuPanelPresentation::DeviceSlot MenuPanelView::deviceSlotOf(const MenuPanelState& state) {
    const CompanionStatus s = MenuPanelPresentation::led(state);
    auto key = std::make_pair(s.device, s.detail);
    auto found = fitsBeside_.find(key);
    if (found == fitsBeside_.end()) {
        if (fitsBeside_.size() >= 32) fitsBeside_.clear();
        const double besideRoom = panelWidth - 32 - 18 - 6 - 12 - 12;
        const bool fits = QFontMetricsF(macFont(14, 400)).horizontalAdvance(q(s.device)) +
                              QFontMetricsF(macFont(13, 400)).horizontalAdvance(q(s.detail)) <=
                          besideRoom;
        found = fitsBeside_.emplace(std::move(key), fits).first;
    }
    return MenuPanelPresentation::deviceSlot(state, found->second);
}

MenuPanelView::MenuPanelView(const MenuPanelState& state, MenuPanelActions actions, QWidget* parent)
    : MacWindowSurface(state.glass, parent), state_(state), actions_(std::move(actions)) {
    setFixedWidth(panelWidth);
    setWindowTitle(QStringLiteral("Stylora"));
    setKitRole(this, KitRole::window);
    // The panel holds the keyboard itself only while none of its rows has a control; it opens
    // on the first one (showEvent).
    setFocusPolicy(Qt::ClickFocus);
    auto* settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    QObject::connect(settings, &QShortcut::activated, this,
                     [this] { run(actions_.openSettings)(); });
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    QObject::connect(quit, &QShortcut::activated, this, [this] { run(actions_.quit)(); });
    setContent(build());
    apply();
    fitHeight();
}

void MenuPanelView::setState(const MenuPanelState& state) {
    // While the pen draws, most statuses change only its activity and its word beside the iPad
    // ("drawing", "hovering"): those change where they stand, and the panel is not laid out and
    // painted again as a whole.
    MenuPanelState same = state_;
    same.packetsSeen = state.packetsSeen;
    same.rates = state.rates;
    same.status.detail = state.status.detail;
    const auto beside = MenuPanelPresentation::DeviceSlot::beside;
    const bool onlyDrawing =
        same == state && (state.status.detail == state_.status.detail ||
                          (deviceSlotOf(state_) == beside && deviceSlotOf(state) == beside));
    state_ = state;
    if (onlyDrawing) {
        applyDevice();
        applyActivity();
        return;
    }
    setGlass(state.glass);
    const QWidget* focused = window()->focusWidget();
    const bool ring = focused && keyboardFocused(focused);
    apply();
    fitHeight();
    if (questionsClosed_) {
        questionsClosed_ = false;
        // Answered: what the answer did is said at the top, in the link's state.
        if (isVisible()) backToTop(ring);
    }
}

void MenuPanelView::setHeightLimit(std::optional<int> limit) {
    heightLimit_ = limit;
    fitHeight();
}

bool MenuPanelView::framed() const {
    return isWindow() && windowType() != Qt::Popup &&
           !windowFlags().testFlag(Qt::FramelessWindowHint);
}

int MenuPanelView::heightLimit() const {
    if (heightLimit_) return *heightLimit_;
    QRect area = workAreaOf(this);
    // A window manager that has not said its work area yet: the whole screen, for now.
    if (area.isEmpty() && screen()) area = screen()->geometry();
    if (area.isEmpty()) return std::numeric_limits<int>::max();
    return heightLimitOn(area, framed() ? std::optional(windowFrame(this)) : std::nullopt);
}

int MenuPanelView::heightLimitOn(const QRect& workArea, std::optional<QMargins> frame) {
    // A framed panel fits as the other windows do, its frame inside the work area; the tray's
    // popup keeps a margin from the screen's edge.
    if (!frame) return workArea.height() - 16;
    return workArea.height() - frame->top() - frame->bottom();
}

void MenuPanelView::fitHeight() {
    // The rows stay where they were scrolled to: measuring them whole below lets the bar run back
    // to its top on the way.
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int scrolled = bar->value();
    // Wrapped texts make the height depend on the width, which is fixed: hug the content.
    KitRows::dropSizeCaches(this);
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
    const bool resized = height != this->height();
    setFixedHeight(std::max(height, 1));
    bar->setValue(std::clamp(scrolled, bar->minimum(), bar->maximum()));
    QWidget* focused = window()->focusWidget();
    if (placedFocus_ && focused == placedFocus_ && scrolled == 0 && isVisible()) {
        // Still as it opened: the link's state stays in sight, and the focus on a control that is.
        if (!inSight(focused)) {
            placedFocus_ = firstQuietInSight();
            giveFocus(placedFocus_, keyboardFocused(focused));
        }
    } else {
        keepFocusInSight();
    }
    // A question brought into sight stays there when the room changes under it.
    if (resized && revealed_ && !revealed_->isHidden()) revealSoon(revealed_);
    if (framed()) {
        fittedFrame_ = windowFrame(this);
        keepWindowInside(this);
    }
}

bool MenuPanelView::event(QEvent* event) {
    // The window manager's frame is known only once it has framed the panel, which no event of
    // its own says: the first paint after it sees it, or a move. The panel is fitted again with
    // it after the event, not in the middle of a paint.
    const QEvent::Type type = event->type();
    if ((type == QEvent::Paint || type == QEvent::Move || type == QEvent::Resize) && framed() &&
        isVisible() && !heightLimit_ && !refitWaiting_ && windowFrame(this) != fittedFrame_) {
        refitWaiting_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                refitWaiting_ = false;
                fitHeight();
            },
            Qt::QueuedConnection);
    }
    return MacWindowSurface::event(event);
}

void MenuPanelView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        escape();
        event->accept();
        return;
    }
    MacWindowSurface::keyPressEvent(event);
}

void MenuPanelView::escape() {
    close();
}

void MenuPanelView::showEvent(QShowEvent* event) {
    // Framed or the tray's popup, on this screen: the room is known now, and followed.
    if (screen() != watchedScreen_) {
        if (watchedScreen_) QObject::disconnect(watchedScreen_, nullptr, this, nullptr);
        watchedScreen_ = screen();
        if (watchedScreen_)
            QObject::connect(watchedScreen_, &QScreen::availableGeometryChanged, this, [this] {
                if (!heightLimit_ && isVisible()) fitHeight();
            });
    }
    if (!heightLimit_) fitHeight();
    // It opens with the state's own row leading, or with a question that came while it was
    // closed in sight, and the focus on its default control.
    if (const auto open = questions(); !open.empty())
        revealSoon(open.front());
    else
        scroll_->verticalScrollBar()->setValue(0);
    questionsClosed_ = false;
    focusDefaultControl();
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
    auto* content = new QWidget;
    setMacCompact(content, true);
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(12);

    // 1. Header: mark, wordmark, and the link chip or the headline; it stays above the rows when
    // they scroll.
    header_ = new QWidget;
    header_->setFixedHeight(34);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(2, 0, 2, 0);
    setKitRole(header_, KitRole::heading);
    headerRow->setSpacing(10);
    headerRow->addWidget(new BrandCircle(false, false), 0, Qt::AlignVCenter);
    headerRow->addWidget(new MacWordmark(13), 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    // The link's chip is made while a graded link shows (apply): before, or after, the header
    // holds no control that reads a link that is not there.
    headline_ = new MacStatus(QString(), CompanionStatus::Signal::waiting, true);
    headerRow->addWidget(headline_, 0, Qt::AlignVCenter);
    outer->addWidget(header_);

    body_ = new QWidget;
    auto* panel = new QVBoxLayout(body_);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(12);

    // 2. The device and its pen activity.
    auto* device = vstack(panel, 6);
    device_ = new KitRows(0);
    device->addWidget(device_);
    // What cannot work now (typing, settings, pairing) stands with the device it is about, above
    // its activity: the panel opens at its top, and these are in sight with the link's state.
    notices_ = new KitRows(6);
    device->addWidget(notices_);
    rate_ = new KitLabel(QString(), 13, 400, MacPalette::secondaryText, KitLabel::Lines::one);
    // A rate wider than its room (a scaled desktop's wider text, a four-digit rate) shrinks a
    // little rather than lose its unit to an ellipsis.
    rate_->setMinimumScale(0.85);
    line_ = new SparklineView({}, MacPalette::tertiaryText);
    auto* activityControl = new QWidget;
    auto* activityRow = new QHBoxLayout(activityControl);
    activityRow->setContentsMargins(0, 0, 12, 0);
    activityRow->setSpacing(12);
    activityRow->addWidget(rate_, 0, Qt::AlignVCenter);
    activityRow->addStretch(1);
    activityRow->addWidget(line_, 0, Qt::AlignVCenter);
    activityControl->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    device->addWidget(new MacRow(QStringLiteral("Link activity"), std::nullopt, std::nullopt,
                                 std::nullopt, false, activityControl));

    // 3. Statistics.
    stats_ = new MacStats({});
    panel->addWidget(stats_);

    // 4. The rows that need the user, then Pause input.
    rows_ = new KitRows(6);
    panel->addWidget(rows_);

    // 5. Without a receiver, why: a footnote close under the block above it.
    footGap_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    panel->addSpacerItem(footGap_);
    foot_ = new MacFoot(QString());
    panel->addWidget(foot_);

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
    settingsItem_ = new MacMenuItem(QStringLiteral("Settings…"), QStringLiteral("Ctrl+,"),
                                    run(actions_.openSettings));
    markQuiet(settingsItem_);  // it only opens a window
    menu->addWidget(settingsItem_);
    menu->addWidget(new MacMenuItem(QStringLiteral("Quit Stylora"), QStringLiteral("Ctrl+Q"),
                                    run(actions_.quit)));
    return content;
}

void MenuPanelView::apply() {
    namespace P = MenuPanelPresentation;
    const CompanionStatus s = P::led(state_);

    const QString headerName = QStringLiteral("Stylora, ") + q(s.headline);
    if (header_->accessibleName() != headerName) header_->setAccessibleName(headerName);
    if (auto chip = P::headerChip(state_)) {
        if (chip_) {
            chip_->setChip(*chip);
        } else {
            chip_ = new MacPulseChip(*chip, [this] { run(actions_.openDiagnostics)(); });
            auto* row = static_cast<QBoxLayout*>(header_->layout());
            row->insertWidget(row->indexOf(headline_), chip_, 0, Qt::AlignVCenter);
            chip_->show();
            // Reached and read where it is drawn, first in the panel.
            followLayoutOrder(this);
        }
        headline_->setVisible(false);
    } else {
        headline_->setStatus(q(s.headline), P::signal(s.tone));
        headline_->setVisible(true);
        if (chip_) {
            // The focus on it moves on to what changes nothing beside it.
            if (holdsFocus(chip_)) {
                const bool ring = keyboardFocused(window()->focusWidget());
                if (QWidget* beside = quietStopBeside(this, chip_))
                    giveFocus(beside, ring);
                else
                    giveFocus(this, ring);
            }
            header_->layout()->removeWidget(chip_);
            // Deleted later: the click that opens Diagnostics may come from it.
            chip_->hide();
            chip_->deleteLater();
            chip_ = nullptr;
        }
    }

    applyDevice();
    applyNotices();

    applyActivity();

    std::vector<MacStats::Item> items;
    for (const auto& item : P::stats(state_))
        items.push_back(
            {QString::fromStdString(item.label), QString::fromStdString(item.value), std::nullopt});
    stats_->setItems(items);

    applyRows();

    const auto footnote = P::footnote(state_);
    const bool foot = footnote.has_value();
    if (foot) foot_->label()->setText(q(*footnote));
    foot_->setVisible(foot);
    footGap_->changeSize(0, foot ? -4 : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
}

void MenuPanelView::applyActivity() {
    auto activity = MenuPanelPresentation::activity(state_.packetsSeen, state_.rates);
    const QString rate = QString::fromStdString(activity.text);
    if (rate_->text() != rate) rate_->setText(rate);
    rate_->setColour(activity.textColour);
    line_->setValues(state_.rates, activity.lineColour);
}

void MenuPanelView::applyDevice() {
    namespace P = MenuPanelPresentation;
    const P::DeviceSlot slot = deviceSlotOf(state_);
    KitRows::Row row;
    if (slot == P::DeviceSlot::trustProblem) {
        // The problem and its way out, where the device would stand.
        row.key = "trust:" + *state_.trustProblem;
        row.make = [this] {
            return new TrustProblemRow(*state_.trustProblem, true, run(actions_.forgetAllIPads));
        };
        device_->show({row});
        return;
    }
    // One row for both forms, so a change of tone moves the detail and keeps the row: under the
    // title, or beside it at the right.
    const bool under = slot == P::DeviceSlot::subtitle;
    const CompanionStatus s = P::led(state_);
    row.key = "device";
    row.make = [s, under] {
        auto* beside =
            new KitLabel(q(s.detail), 13, 400, MacPalette::secondaryText, KitLabel::Lines::one);
        beside->setObjectName(QStringLiteral("device.detail"));
        beside->setContentsMargins(0, 0, 12, 0);
        beside->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        beside->setVisible(!under);
        auto* title = new MacTitleRow(q(s.device), q(s.detail), std::nullopt, std::nullopt, false,
                                      false, beside);
        title->setSubtitleShown(under);
        return title;
    };
    row.update = [s, under](QWidget* widget) {
        auto* title = static_cast<MacTitleRow*>(widget);
        // Only the detail shown takes the new words: a screen reader hears them once.
        title->setTitle(q(s.device));
        if (under) title->setSubtitle(q(s.detail));
        title->setSubtitleShown(under);
        if (auto* beside = title->findChild<KitLabel*>(QStringLiteral("device.detail"))) {
            if (!under && beside->text() != q(s.detail)) beside->setText(q(s.detail));
            beside->setVisible(!under);
        }
    };
    device_->show({row});
}

void MenuPanelView::applyNotices() {
    namespace P = MenuPanelPresentation;
    std::vector<KitRows::Row> rows;
    for (const auto& notice : P::notices(state_)) {
        // A path in the words may break after each "/"; it is read as written.
        const auto said = [notice](MacTitleRow* row) {
            row->setSubtitle(q(IPadPageTexts::wrappable(notice.text)));
            if (row->subtitleLabel()) row->subtitleLabel()->setAccessibleName(q(notice.text));
            row->setSignal(notice.signal);
        };
        rows.push_back({"notice." + notice.title,
                        [notice, said] {
                            auto* row = new MacTitleRow(q(notice.title), QString(), notice.signal,
                                                        std::nullopt, true, false);
                            said(row);
                            return row;
                        },
                        [said](QWidget* widget) { said(static_cast<MacTitleRow*>(widget)); }});
    }
    notices_->show(std::move(rows));
}

void MenuPanelView::applyRows() {
    namespace P = MenuPanelPresentation;
    std::vector<KitRows::Row> rows;
    if (const auto chord = state_.keyRequest) {
        rows.push_back({"key." + std::to_string(chord->keyCode) + "." +
                            std::to_string(chord->modifiers.rawValue),
                        [this, chord = *chord] {
                            AllowedKeysActions keys;
                            keys.allowRequestedKey = actions_.allowRequestedKey;
                            keys.dismissKeyRequest = actions_.dismissKeyRequest;
                            return new KeyRequestRow(chord, keys);
                        }});
    }
    if (state_.versionNotice) {
        // Wrapped rather than shrunk and cut: the whole notice is the point of the row.
        rows.push_back({"version",
                        [this] {
                            return new MacTitleRow(q(*state_.versionNotice), std::nullopt,
                                                   CompanionStatus::Signal::failed, std::nullopt,
                                                   false, false);
                        },
                        [this](QWidget* widget) {
                            static_cast<MacTitleRow*>(widget)->setTitle(q(*state_.versionNotice));
                        }});
    }
    if (state_.trustProblem && P::deviceSlot(state_, true) != P::DeviceSlot::trustProblem) {
        rows.push_back({"trust:" + *state_.trustProblem, [this] {
                            return new TrustProblemRow(*state_.trustProblem, true,
                                                       run(actions_.forgetAllIPads));
                        }});
    }
    if (const auto& question = state_.wifiAllow) {
        rows.push_back(
            {"wifi." + question->fingerprintHex + "." + question->code + "." + question->label,
             [this, question = *question] {
                 return new WifiAllowRow(question, actions_.answerWifiAllow);
             }});
    }
    if (const auto question = P::cableQuestion(state_)) {
        const std::string hex = state_.cableOffer->fingerprintHex;
        rows.push_back({"cable." + hex + "." + question->code + "." + question->iPad,
                        [this, question = *question, hex] {
                            return new CableOfferRow(question, hex, actions_.pairCableOffer,
                                                     actions_.dismissCableOffer);
                        }});
    }
    if (const auto access = P::inputAccess(state_)) {
        // Input that posts short of uinput waits for more; none posting has failed.
        const auto signal = state_.inputAccessLimit ? CompanionStatus::Signal::waiting
                                                    : CompanionStatus::Signal::failed;
        rows.push_back({"input",
                        [this, access = *access, signal] {
                            auto* allow =
                                new MacButton(q(PermissionCopy::allow), MacButton::Kind::primary,
                                              false, true, run(actions_.requestAccessibility));
                            // One of several Allow buttons: it says what it does, as the
                            // welcome's and the how-to's do.
                            allow->setAccessibleDescription(q(PermissionCopy::allowHint));
                            auto* howTo = new ShowMeHowButton(run(actions_.showAccessibilityHowTo));
                            howTo->setAccessibleDescription(
                                QStringLiteral("Opens a picture of how to turn on input access"));
                            auto* buttons = hstack({allow, howTo}, 12);
                            return new MacTitleRow(q(access.title), q(access.detail), signal,
                                                   std::nullopt, true, false, buttons);
                        },
                        [access = *access, signal](QWidget* widget) {
                            auto* row = static_cast<MacTitleRow*>(widget);
                            row->setTitle(q(access.title));
                            row->setSubtitle(q(access.detail));
                            row->setSignal(signal);
                        }});
    }
    const DisplayPanelState& d = state_.display;
    if (d.visible && d.stacked) {
        rows.push_back(
            {"display.stacked." + std::to_string(static_cast<int>(d.action)) +
                 (d.subtitle ? ".subtitle" : ""),
             [this, d] {
                 auto* action = new MacButton(q(DisplayPanelState::actionTitle(d.action)),
                                              MacButton::Kind::primary, false, true,
                                              run(actions_.requestScreenRecording));
                 if (d.action == DisplayPanelState::Action::requestPermission)
                     action->setAccessibleDescription(q(PermissionCopy::screenRecordingAllowHint));
                 // One action, one label: a button that already leads to the how-to has no link
                 // beside it saying the same.
                 QWidget* buttons = nullptr;
                 if (d.action == DisplayPanelState::Action::openSettings) {
                     buttons = hstack({action}, 12);
                 } else {
                     auto* howTo = new ShowMeHowButton(run(actions_.showScreenRecordingHowTo));
                     howTo->setAccessibleDescription(
                         QStringLiteral("Opens a picture of how to turn on screen sharing"));
                     buttons = hstack({action, howTo}, 12);
                 }
                 return new MacTitleRow(
                     q(d.title), d.subtitle ? std::optional(q(*d.subtitle)) : std::nullopt,
                     CompanionStatus::Signal::failed, std::nullopt, true, false, buttons);
             },
             [d](QWidget* widget) {
                 auto* row = static_cast<MacTitleRow*>(widget);
                 row->setTitle(q(d.title));
                 if (d.subtitle) row->setSubtitle(q(*d.subtitle));
             }});
    } else if (d.visible) {
        rows.push_back(
            {"display.line." + std::to_string(static_cast<int>(d.action)) + (d.live ? ".live" : ""),
             [this, d] {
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
                 return new MacTitleRow(q(d.title), std::nullopt, signal, std::nullopt, false,
                                        false, trailing);
             },
             [d](QWidget* widget) { static_cast<MacTitleRow*>(widget)->setTitle(q(d.title)); }});
    }
    rows.push_back(
        {"pause",
         [this] {
             return new MacToggleRow(QStringLiteral("Pause input"), std::nullopt,
                                     q(PairingCopy::pauseInput), false, std::nullopt, state_.paused,
                                     [this](bool on) {
                                         if (actions_.setPaused) actions_.setPaused(on);
                                     });
         },
         [this](QWidget* widget) { static_cast<MacToggleRow*>(widget)->setOn(state_.paused); }});
    // Of the questions that came, the first drawn is brought into sight, as Escape answers it,
    // with the focus on its first control, as in the welcome and the iPad page: a key meant for
    // the question never reaches a control scrolled away.
    const QWidget* focused = window()->focusWidget();
    const bool ring = focused && keyboardFocused(focused);
    const bool asked = !questions().empty();
    for (QWidget* made : rows_->show(std::move(rows)))
        if (dynamic_cast<WifiAllowRow*>(made) || dynamic_cast<CableOfferRow*>(made) ||
            dynamic_cast<KeyRequestRow*>(made)) {
            if (isVisible()) giveFocus(firstStop(made), ring);
            revealSoon(made);
            break;
        }
    if (asked && questions().empty()) questionsClosed_ = true;
}

}  // namespace vellox::companion
