#include "CompanionUI/OnboardingView.h"

#include "CompanionUI/BrandMarks.h"
#include "CompanionUI/HowToGuide.h"
#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/KitFocus.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/Presentation/IPadPageState.h"
#include "CompanionUI/StatusPill.h"
#include "CompanionUI/WelcomeProgressBar.h"
#include "VelloxCompanionCore/PairingSurfaces.h"
#include "VelloxCompanionCore/PermissionCopy.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vellox::companion {

namespace {

using Page = MacWelcome::Page;

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

StatusPill::Kind pillKind(WelcomePage::Pill pill) {
    switch (pill) {
    case WelcomePage::Pill::waiting: return StatusPill::Kind::waiting;
    case WelcomePage::Pill::connected: return StatusPill::Kind::connected;
    case WelcomePage::Pill::done: return StatusPill::Kind::done;
    }
    return StatusPill::Kind::waiting;
}

constexpr int pageRise = 8;     // points a new page rises into place
constexpr int headerGap = 18;   // between the header and the page
constexpr int sideMargin = 24;  // the window's left and right margins

// `inner` with `top` points of room above it, as one row of a page.
QWidget* below(QWidget* inner, int top) {
    if (top <= 0) return inner;
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, top, 0, 0);
    column->setSpacing(0);
    column->addWidget(inner);
    return box;
}

// What tells one button row from another: their titles, kinds, actions and spacing.
std::string buttonsKey(const WelcomePage& page, int spacing) {
    std::string key = "buttons." + std::to_string(spacing) + "." +
                      std::to_string(static_cast<int>(page.buttonsTopPadding));
    for (const auto& button : page.buttons)
        key += "|" + button.title + "." + std::to_string(static_cast<int>(button.kind)) + "." +
               std::to_string(static_cast<int>(button.action)) + (button.isDefault ? "!" : "");
    return key;
}

// Fades a row in over the page change's time; its effect goes once it is done, so effects
// inside it (the lit status dot's glow) draw again.
void fadeIn(QWidget* widget) {
    auto* fade = new QGraphicsOpacityEffect(widget);
    fade->setOpacity(0);
    widget->setGraphicsEffect(fade);
    QPointer<QWidget> faded(widget);
    KitAnimator::animate(widget, "opacity", 0, 1, KitTimings::pageChange(), [faded](double v) {
        if (!faded) return;
        if (v >= 1) {
            faded->setGraphicsEffect(nullptr);
        } else if (auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(faded->graphicsEffect())) {
            effect->setOpacity(v);
        }
    });
}

}  // namespace

OnboardingView::OnboardingView(WelcomeActions actions, std::optional<Page> startPage,
                               QWidget* parent)
    : MacWindowSurface(MenuGlass::solid, parent), actions_(std::move(actions)) {
    flow_.startPage = startPage;
    setWindowTitle(QStringLiteral("Welcome to Stylora"));
    // Return answers the page's default button from anywhere in the window; the view itself is no
    // stop of the keyboard's.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setEnabled(false);
        connect(shortcut, &QShortcut::activated, this, [this] { pressDefault(); });
        defaultKeys_.push_back(shortcut);
    }
    // Escape does nothing here: closing ends the tour for good (it is not shown at the next
    // start), which only "Done" and the close button do, and "Not now" holds until the program
    // restarts, which only its own button answers.

    root_ = new QWidget;
    auto* column = new QVBoxLayout(root_);
    // The page and its buttons each keep 8 of the 22 bottom points, so a page rising into place
    // keeps the window's height.
    // The window manager draws the title bar above; no band is left for one inside.
    // The page's scroll area reaches the window's right edge, so its bar sits in the margin
    // instead of against the text; the header and the buttons keep the margin themselves.
    column->setContentsMargins(sideMargin, 26, 0, 22 - pageRise);
    column->setSpacing(0);

    header_ = new QWidget;
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(0, 0, sideMargin, 0);
    headerRow->setSpacing(10);
    headerRow->addWidget(new BrandCircle(false, true), 0, Qt::AlignVCenter);
    headerRow->addWidget(new BrandWordmark(12), 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    progress_ = new WelcomeProgressBar;
    headerRow->addWidget(progress_, 0, Qt::AlignVCenter);
    column->addWidget(header_);
    column->addSpacing(headerGap);

    auto* host = new QWidget;
    pageHost_ = new QVBoxLayout(host);
    pageHost_->setContentsMargins(0, 0, 0, pageRise);
    pageHost_->setSpacing(0);
    // On a screen too short for the page, the page scrolls under the header; its buttons stay
    // below it, in sight.
    scroll_ = kitScrollArea(host);
    keepRoomForBar(scroll_, sideMargin);
    keepFocusInSight(scroll_);
    column->addWidget(scroll_, 1);
    // A page that grows once laid out (a guide's steps learning their height) asks again.
    host->installEventFilter(this);
    buttonsBox_ = new KitRows(0);
    buttonsBox_->setContentsMargins(0, 0, sideMargin, 0);
    column->addWidget(buttonsBox_);

    setContent(root_);
    setFixedWidth(windowWidth);
    render(false);
}

OnboardingView::~OnboardingView() {
    setSurfaceOpen(false);
}

void OnboardingView::setAccessibilityGuide(std::function<QWidget*()> make) {
    makeGuide_ = std::move(make);
    // A page shown before this had no guide to show.
    if (flow_.page == Page::accessibility && pageWidget_) {
        pageWidget_->show(pageRows());
        fitHeight();
    }
}

void OnboardingView::setState(const WelcomeState& state) {
    const auto phase = welcomePhase(state.status);
    const bool phaseChanged = !(phase == phase_);
    state_ = state;
    phase_ = phase;
    setGlass(state.glass);
    if (phaseChanged && flow_.opened && flow_.phaseChanged(phase)) {
        // Owned by this view: a window closed during the wait takes the wait with it.
        QTimer::singleShot(advanceDelay_, this, [this] {
            if (!isVisible()) return;
            const Page before = flow_.page;
            flow_.advanceAfterWait(state_.accessibilityAllowed);
            if (flow_.page != before) render(true);
        });
    }
    render(false);
}

void OnboardingView::showEvent(QShowEvent* event) {
    MacWindowSurface::showEvent(event);
    setSurfaceOpen(true);
    if (!flow_.opened) {
        flow_.appear(welcomeConnected(state_.status), state_.accessibilityAllowed);
        render(false);
    }
}

void OnboardingView::hideEvent(QHideEvent* event) {
    MacWindowSurface::hideEvent(event);
    setSurfaceOpen(false);
}

void OnboardingView::setSurfaceOpen(bool open) {
    if (open == surfaceOpen_) return;
    surfaceOpen_ = open;
    if (actions_.markSurface) actions_.markSurface(PairingSurfaces::welcome, open);
}

void OnboardingView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        pressDefault();
        return;
    }
    MacWindowSurface::keyPressEvent(event);
}

void OnboardingView::pressDefault() {
    for (const auto& button : shown_.buttons) {
        if (button.isDefault) {
            act(button.action);
            return;
        }
    }
}

void OnboardingView::focusDefaultControl() {
    QWidget* target = nullptr;
    const auto defaultButton = std::ranges::find_if(
        shown_.buttons, [](const WelcomePage::Button& button) { return button.isDefault; });
    if (defaultButton != shown_.buttons.end()) {
        for (QWidget* stop : stopsInLayoutOrder(buttonsBox_))
            if (auto* button = qobject_cast<QAbstractButton*>(stop);
                button && button->text() == QString::fromStdString(defaultButton->title))
                target = button;
    }
    if (!target && pageWidget_) target = firstStop(pageWidget_);
    if (!target) target = firstStop(buttonsBox_);
    if (!target) return;
    keysInUse_ = true;
    giveFocus(target, true);
}

void OnboardingView::showSubtitle() {
    if (!subtitle_) return;
    // A path in a problem may break after each "/"; it is read as written.
    const QString shown = QString::fromStdString(IPadPageTexts::wrappable(shown_.subtitle));
    const QString spoken = QString::fromStdString(shown_.subtitle);
    if (subtitle_->text() != shown) subtitle_->setText(shown);
    const QString name = shown == spoken ? QString() : spoken;
    if (subtitle_->accessibleName() != name) subtitle_->setAccessibleName(name);
}

void OnboardingView::render(bool animatePage) {
    const WelcomePage page =
        WelcomePage::make(flow_.page, state_.status, state_.accessibilityAllowed, state_.inTray,
                          state_.startFailure, state_.receiverStopped);
    progress_->setProgress(MacWelcome::progress(flow_.page, phase_),
                           QString::fromStdString(MacWelcome::progressLabel(flow_.page)));
    const bool hasDefault = std::ranges::any_of(
        page.buttons, [](const WelcomePage::Button& button) { return button.isDefault; });
    for (QShortcut* key : defaultKeys_)
        key->setEnabled(hasDefault);
    const bool newPage = animatePage || !pageWidget_ || builtPage_ != flow_.page;
    if (!newPage && page == shown_) return;
    const bool questionOpens = page.approval && page.approval != shown_.approval;
    shown_ = page;
    // Where the user acts next: the new page's first control, or the question that opens.
    // The ring of the keyboard's focus carries on to the next control, also after a wait with
    // nothing focused (an iPad connecting after Allow).
    const QWidget* focused = window()->focusWidget();
    const bool ring = focused ? keyboardFocused(focused) : keysInUse_;
    keysInUse_ = ring;
    const bool moveFocus = isVisible() && (builtPage_ ? newPage || questionOpens : false);

    if (!newPage) {
        // The same page: its rows follow the state; a row that comes fades in.
        for (QWidget* made : pageWidget_->show(pageRows()))
            fadeIn(made);
        // Into the question before the buttons it replaces go, so the focus moves once.
        if (moveFocus) giveFocus(firstStop(pageWidget_), ring);
        for (QWidget* made : buttonsBox_->show(buttonRows()))
            fadeIn(made);
        fitHeight();
        return;
    }

    // The new page is made beside the old one, and takes the focus before the old one goes.
    KitRows* old = pageWidget_;
    if (old) pageHost_->removeWidget(old);
    builtPage_ = flow_.page;
    pageWidget_ = new KitRows(0);
    pageHost_->addWidget(pageWidget_);
    pageWidget_->show(pageRows());
    QWidget* first = firstStop(pageWidget_);
    if (moveFocus && first) giveFocus(first, ring);
    for (QWidget* made : buttonsBox_->show(buttonRows()))
        fadeIn(made);
    if (moveFocus && !first) giveFocus(firstStop(buttonsBox_), ring);
    if (old) {
        // Deleted later: the click that got here may come from it.
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    followLayoutOrder(this);

    // A page change fades in, and rises 8 points unless motion is reduced.
    fadeIn(pageWidget_);
    if (animatePage && !KitAnimator::reduceMotion()) {
        QPointer<QWidget> host(pageHost_->parentWidget());
        KitAnimator::animate(pageWidget_, "rise", pageRise, 0, KitTimings::pageChange(),
                             [this, host](double v) {
                                 if (!host) return;
                                 const int top = static_cast<int>(std::lround(v));
                                 pageHost_->setContentsMargins(0, top, 0, pageRise - top);
                             });
    }
    fitHeight();
}

std::vector<KitRows::Row> OnboardingView::pageRows() {
    std::vector<KitRows::Row> rows;
    rows.push_back({"title",
                    [this] {
                        title_ = new KitLabel(QString::fromStdString(shown_.title), 19, 500,
                                              MacPalette::text, KitLabel::Lines::wrap);
                        QFont titleFont = title_->font();
                        titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.1);
                        title_->setFont(titleFont);
                        setKitRole(title_, KitRole::heading);
                        return title_.data();
                    },
                    [this](QWidget*) {
                        if (title_) title_->setText(QString::fromStdString(shown_.title));
                    }});
    rows.push_back({"subtitle",
                    [this] {
                        subtitle_ = new KitLabel(QString(), 12.5, 400, MacPalette::secondaryText,
                                                 KitLabel::Lines::wrap);
                        showSubtitle();
                        return below(subtitle_, 10);
                    },
                    [this](QWidget*) { showSubtitle(); }});
    if (shown_.approval) {
        rows.push_back({"code",
                        [this] {
                            code_ = new MacCode(QString::fromStdString(shown_.approval->code),
                                                QStringLiteral("Code"));
                            return below(code_, 18);
                        },
                        [this](QWidget*) {
                            if (code_)
                                code_->setCode(QString::fromStdString(shown_.approval->code));
                        }});
        rows.push_back({"notice", [] {
                            return below(new KitLabel(qs(PairingCopy::pairedIPadCan), 11.5, 400,
                                                      MacPalette::secondaryText,
                                                      KitLabel::Lines::wrap),
                                         10);
                        }});
    }
    if (shown_.accessibilityGuide && makeGuide_) {
        rows.push_back({"guide",
                        [this]() -> QWidget* {
                            guide_ = makeGuide_();
                            return guide_ ? below(guide_, 18) : nullptr;
                        },
                        [this](QWidget*) {
                            if (auto* guide = dynamic_cast<HowToGuide*>(guide_.data()))
                                guide->setAllowed(state_.accessibilityAllowed);
                        }});
    }
    if (shown_.pill) {
        rows.push_back({"pill",
                        [this] {
                            pill_ = new StatusPill(QString::fromStdString(shown_.pill->text),
                                                   pillKind(shown_.pill->kind));
                            return below(pill_, 18);
                        },
                        [this](QWidget*) {
                            if (pill_)
                                pill_->setPill(QString::fromStdString(shown_.pill->text),
                                               pillKind(shown_.pill->kind));
                        }});
    }
    return rows;
}

std::vector<KitRows::Row> OnboardingView::buttonRows() {
    std::vector<KitRows::Row> rows;
    if (!shown_.buttons.empty()) {
        const int spacing = shown_.approval || shown_.accessibilityGuide ? 8 : 6;
        rows.push_back(
            {buttonsKey(shown_, spacing), [this, spacing] {
                 auto* box = new QWidget;
                 auto* row = new QHBoxLayout(box);
                 row->setSpacing(spacing);
                 row->addStretch(1);
                 for (const auto& button : shown_.buttons) {
                     const auto action = button.action;
                     auto click = [this, action] { act(action); };
                     const QString title = QString::fromStdString(button.title);
                     switch (button.kind) {
                     case WelcomePage::ButtonKind::link: {
                         // "Set up later", "Later": it only closes the tour, which About plays
                         // again; the focus may land on it when the buttons change.
                         auto* link = new MacLinkButton(title, click);
                         markQuiet(link);
                         row->addWidget(link);
                         break;
                     }
                     case WelcomePage::ButtonKind::secondary:
                         row->addWidget(
                             new MacButton(title, MacButton::Kind::secondary, false, false, click));
                         break;
                     case WelcomePage::ButtonKind::primary:
                         row->addWidget(
                             new MacButton(title, MacButton::Kind::primary, false, false, click));
                         break;
                     case WelcomePage::ButtonKind::danger: {
                         auto* danger =
                             new MacButton(title, MacButton::Kind::danger, false, false, click);
                         // Forget all iPads acts at once: a screen reader says so first.
                         if (action == WelcomePage::Action::forgetAllIPads)
                             danger->setAccessibleDescription(
                                 QString::fromUtf8(IPadPageTexts::forgetAllHint));
                         row->addWidget(danger);
                         break;
                     }
                     }
                 }
                 // The page above keeps 8 of the gap to its buttons, and the buttons 8 of
                 // the bottom margin.
                 row->setContentsMargins(0, static_cast<int>(shown_.buttonsTopPadding) - pageRise,
                                         0, pageRise);
                 return box;
             }});
    }
    return rows;
}

void OnboardingView::act(WelcomePage::Action action) {
    using Action = WelcomePage::Action;
    // The request this page shows: every answer names it.
    const auto request = shown_.approval;
    switch (action) {
    case Action::done:
        if (actions_.done) actions_.done();
        return;
    case Action::forgetAllIPads:
        if (actions_.forgetAllIPads) actions_.forgetAllIPads();
        return;
    case Action::next:
        flow_.next(state_.accessibilityAllowed);
        render(true);
        return;
    case Action::pairCableOffer:
    case Action::dismissCableOffer:
        if (!request || request->wifi) return;
        if (action == Action::pairCableOffer && actions_.pairCableOffer) {
            actions_.pairCableOffer(request->fingerprintHex);
        } else if (action == Action::dismissCableOffer && actions_.dismissCableOffer) {
            actions_.dismissCableOffer(request->fingerprintHex);
        }
        return;
    case Action::allowWifi:
    case Action::refuseWifi:
        if (!request || !request->wifi || !actions_.answerWifiAllow) return;
        actions_.answerWifiAllow(
            WifiAllowAnswer{request->fingerprintHex, request->code, action == Action::allowWifi});
        return;
    }
}

bool OnboardingView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && pageWidget_ &&
        watched == pageHost_->parentWidget())
        askForHeight();
    return MacWindowSurface::eventFilter(watched, event);
}

void OnboardingView::fitHeight() {
    // Size caches of the enclosing layouts learn of a new page or row only through this.
    KitRows::dropSizeCaches(this);
    askForHeight();
}

void OnboardingView::askForHeight() {
    const QMargins margins = root_->layout()->contentsMargins();
    const int inner = windowWidth - margins.left() - margins.right();
    int height = margins.top() + header_->sizeHint().height() + headerGap +
                 layoutHeightAt(pageHost_, inner) + margins.bottom();
    if (!buttonsBox_->isHidden()) height += layoutHeightAt(buttonsBox_->layout(), inner);
    wanted_.set(this, height, windowWidth);
}

}  // namespace vellox::companion
