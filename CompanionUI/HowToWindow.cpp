#include "CompanionUI/HowToWindow.h"

#include "CompanionUI/InputAccessSteps.h"
#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitFocus.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/MacTile.h"
#include "VelloxCompanionCore/PermissionCopy.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>

#include <algorithm>

namespace vellox::companion {

namespace {

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

constexpr int spacing = 12;     // between the window's blocks
constexpr int sideMargin = 16;  // the window's left and right margins

}  // namespace

PermissionGuideView::PermissionGuideView(HowToContent content, bool allowed,
                                         std::optional<double> frozenAt,
                                         std::function<void()> allow, std::function<void()> refresh,
                                         QWidget* parent)
    : HowToGuide(std::move(content), allowed, frozenAt, std::move(allow), parent) {
    // The connection ends with this view.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [refresh = std::move(refresh)](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive && refresh) refresh();
            });
}

PermissionGuideView* makeAccessibilityGuideView(bool allowed, std::optional<double> frozenAt,
                                                std::function<void()> allow,
                                                std::function<void()> refresh) {
    return new PermissionGuideView(accessibilityHowToContent(), allowed, frozenAt, std::move(allow),
                                   std::move(refresh));
}

HowToWindow::HowToWindow(const QString& title, HowToContent content, const HowToState& state,
                         HowToActions actions, std::optional<double> frozenAt,
                         std::function<QString(const HowToState&)> footText, QWidget* parent)
    : MacWindowSurface(state.glass, parent), state_(state), actions_(std::move(actions)),
      footText_(std::move(footText)) {
    setWindowTitle(title);
    setKitRole(this, KitRole::dialog);
    setFixedWidth(windowWidth);
    auto* root = new QWidget;
    auto* rootColumn = new QVBoxLayout(root);
    // The window manager draws the title bar above; no band is left for one inside. The body's
    // scroll area reaches the right edge, so its bar sits in the margin, clear of the text; the
    // header and "Done" keep the margin themselves.
    rootColumn->setContentsMargins(sideMargin, 20, 0, 16);
    rootColumn->setSpacing(spacing);

    header_ = new HowToHeader(title, state_.allowed);
    header_->setLimited(state_.limit.has_value());
    header_->setContentsMargins(0, 0, sideMargin, 0);
    rootColumn->addWidget(header_);
    // The guide, its typed steps and the footnote scroll on a screen too short for them; the
    // header and "Done" stay in sight.
    body_ = new QWidget;
    column_ = new QVBoxLayout(body_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(spacing);
    guide_ = new PermissionGuideView(std::move(content), state_.allowed, frozenAt, actions_.allow,
                                     actions_.refresh);
    tile_ = new MacTile(!state_.allowed, false, true, false);
    tile_->contentLayout()->addWidget(guide_);
    column_->addWidget(tile_);
    placeManualSteps();
    foot_ = new MacFoot(footText_(state_));
    column_->addWidget(foot_);
    scroll_ = kitScrollArea(body_);
    keepRoomForBar(scroll_, sideMargin);
    keepFocusInSight(scroll_);
    rootColumn->addWidget(scroll_, 1);
    body_->installEventFilter(this);
    done_ = new HowToDoneButton(state_.allowed, [this] {
        if (actions_.close) actions_.close();
    });
    done_->setContentsMargins(0, 0, sideMargin, 0);
    rootColumn->addWidget(done_);
    setContent(root);
    followLayoutOrder(this);
    addScrollKeys();
    fitHeight();
}

void HowToWindow::addScrollKeys() {
    // On a screen too short for the guide, the keys that move through a page scroll it from
    // whichever control holds the focus, as none of the window's controls has a use for them: the
    // last steps and the footnote are no stops for Tab, which goes between the controls alone.
    // Where all of it is in sight the keys are the controls' own again (an arrow moves the focus
    // between the buttons).
    using Action = QAbstractSlider::SliderAction;
    struct Key {
        QKeySequence keys;
        Action action;
    };
    QScrollBar* bar = scroll_->verticalScrollBar();
    std::vector<QShortcut*> shortcuts;
    for (const Key& key :
         {Key{QKeySequence::MoveToNextPage, Action::SliderPageStepAdd},
          Key{QKeySequence::MoveToPreviousPage, Action::SliderPageStepSub},
          Key{Qt::Key_Down, Action::SliderSingleStepAdd},
          Key{Qt::Key_Up, Action::SliderSingleStepSub}, Key{Qt::Key_End, Action::SliderToMaximum},
          Key{Qt::Key_Home, Action::SliderToMinimum}}) {
        shortcuts.push_back(new QShortcut(
            key.keys, this, [bar, action = key.action] { bar->triggerAction(action); }));
    }
    const auto follow = [shortcuts](int, int maximum) {
        for (QShortcut* shortcut : shortcuts)
            shortcut->setEnabled(maximum > 0);
    };
    connect(bar, &QScrollBar::rangeChanged, this, follow);
    follow(bar->minimum(), bar->maximum());
}

void HowToWindow::placeManualSteps() {
    const bool shown = state_.manualSteps && !state_.allowed;
    if (shown == (manualSteps_ != nullptr) && (!shown || stepsNotApplied_ == state_.ruleNotApplied))
        return;
    // Steps shown for another reason are made again with its words.
    delete manualSteps_;
    manualSteps_ = nullptr;
    if (!shown) return;
    stepsNotApplied_ = state_.ruleNotApplied;
    manualSteps_ = new InputAccessSteps(stepsNotApplied_);
    // Right under the guide's tile, read and reached there.
    column_->insertWidget(column_->indexOf(tile_) + 1, manualSteps_);
    manualSteps_->show();
    followLayoutOrder(this);
    // After "Allow" could not ask for the password, the user goes on with what to type, shown
    // where the focus went by itself with its ring.
    if (holdsFocus(guide_)) giveFocus(firstStop(manualSteps_), true);
    revealSteps();
}

void HowToWindow::revealSteps() {
    // Why the prompt did not come and what to type instead lead what is in sight, once laid out
    // at the window's height.
    if (!isVisible()) return;
    QTimer::singleShot(0, this, [this] {
        if (manualSteps_ && manualSteps_->isVisible()) bringIntoSight(manualSteps_, true);
    });
}

void HowToWindow::showEvent(QShowEvent* event) {
    MacWindowSurface::showEvent(event);
    if (manualSteps_) revealSteps();
}

void HowToWindow::resizeEvent(QResizeEvent* event) {
    MacWindowSurface::resizeEvent(event);
    // Fitted to its screen after it showed (the window manager's frame, a taller page): the
    // steps the user is in lead again at the new height.
    if (manualSteps_ && holdsFocus(manualSteps_)) revealSteps();
}

void HowToWindow::leadWithSteps() {
    if (!manualSteps_ || !manualSteps_->isVisibleTo(this)) return;
    if (!holdsFocus(manualSteps_)) giveFocus(firstStop(manualSteps_), true);
    revealSteps();
}

void HowToWindow::setState(const HowToState& state) {
    if (state == state_) return;
    const bool allowedChanged = state.allowed != state_.allowed;
    state_ = state;
    setGlass(state.glass);
    // Everything shown changes in place: the guide and its tile stay the same objects.
    header_->setAllowed(state_.allowed);
    header_->setLimited(state_.limit.has_value());
    if (allowedChanged) {
        guide_->setAllowed(state_.allowed);
        tile_->setLifted(!state_.allowed);
        done_->setAllowed(state_.allowed);
    }
    placeManualSteps();
    const QString foot = footText_(state_);
    if (foot_->label()->text() != foot) foot_->label()->setText(foot);
    fitHeight();
}

void HowToWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        done_->button()->click();
        return;
    }
    MacWindowSurface::keyPressEvent(event);
}

void HowToWindow::fitHeight() {
    // Wrapping steps learn their height only once laid out at their width: lay out, let them
    // ask, and measure again (twice at most, as a step's width does not depend on its height).
    const int inner = innerWidth();
    for (int pass = 0; pass < 3; ++pass) {
        QLayout* layout = body_->layout();
        layout->invalidate();
        // A hidden window's inner layouts follow only when shown; place every level of the body
        // now, parents before children. The scroll area places it again when it shows.
        body_->resize(inner, bodyHeight());
        layout->setGeometry(body_->rect());
        for (QWidget* child : body_->findChildren<QWidget*>()) {
            if (child->layout() && !child->isHidden()) child->layout()->setGeometry(child->rect());
        }
        if (!guide_->fitSteps()) break;
    }
    askForHeight();
}

int HowToWindow::innerWidth() const {
    const QMargins margins = content()->layout()->contentsMargins();
    return windowWidth - margins.left() - margins.right();
}

int HowToWindow::bodyHeight() const {
    QLayout* layout = body_->layout();
    return std::max(layoutHeightAt(layout, innerWidth()), layout->totalMinimumSize().height());
}

void HowToWindow::askForHeight() {
    const QMargins margins = content()->layout()->contentsMargins();
    const int height = margins.top() + header_->sizeHint().height() + spacing + bodyHeight() +
                       spacing + done_->sizeHint().height() + margins.bottom();
    wanted_.set(this, height, windowWidth);
}

bool HowToWindow::eventFilter(QObject* watched, QEvent* event) {
    // The guide's steps learn their height again at the width the window gives them.
    if (watched == body_ && event->type() == QEvent::LayoutRequest) askForHeight();
    return MacWindowSurface::eventFilter(watched, event);
}

AccessibilityHowToWindow::AccessibilityHowToWindow(const HowToState& state, HowToActions actions,
                                                   std::optional<double> frozenAt, QWidget* parent)
    : HowToWindow(
          text(PermissionCopy::howToTitle), accessibilityHowToContent(), state, std::move(actions),
          frozenAt,
          [](const HowToState& state) {
              // What holds now: given, short of it while the pen draws as a mouse, or off.
              const std::string_view now = state.allowed ? PermissionCopy::allowed
                                           : state.limit ? state.limit->detail
                                                         : PermissionCopy::off;
              return text(now) + QLatin1Char(' ') + text(PermissionCopy::foot);
          },
          parent) {}

ScreenRecordingHowToWindow::ScreenRecordingHowToWindow(const HowToState& state,
                                                       HowToActions actions,
                                                       std::optional<double> frozenAt,
                                                       QWidget* parent)
    : HowToWindow(
          text(PermissionCopy::screenRecordingTitle), screenRecordingHowToContent(), state,
          std::move(actions), frozenAt,
          [](const HowToState&) { return text(PermissionCopy::screenRecordingFoot); }, parent) {}

}  // namespace vellox::companion
