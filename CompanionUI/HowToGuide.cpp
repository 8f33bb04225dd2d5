#include "CompanionUI/HowToGuide.h"

#include "CompanionUI/BrandMarks.h"
#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacStatus.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/SystemSettingsPicture.h"
#include "VelloxCompanionCore/PermissionCopy.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>

namespace vellox::companion {

namespace Timeline = AccessibilityHowToTimeline;

namespace {

// Where the picture stands once the right is given and when motion is reduced: the control on.
constexpr double onInstant = 2.6;
constexpr int frameMillis = 33;  // at most 30 frames a second
// While motion is reduced the view looks again this often, so the loop resumes when it may.
constexpr int stillCheckMillis = 500;
constexpr double fadedSteps = 0.45;

template <std::size_t N>
std::vector<std::string> texts(const std::array<std::string_view, N>& list) {
    return {list.begin(), list.end()};
}

Rgba faded(Rgba colour, double opacity) {
    colour.alpha *= opacity;
    return colour;
}

}  // namespace

HowToContent accessibilityHowToContent() {
    return HowToContent{SettingsPicture::postingScene(), std::string(PermissionCopy::howToPlace),
                        texts(PermissionCopy::howToSteps), std::string(PermissionCopy::allow)};
}

HowToContent screenRecordingHowToContent() {
    return HowToContent{SettingsPicture::captureScene(),
                        std::string(PermissionCopy::screenRecordingPlace),
                        texts(PermissionCopy::screenRecordingSteps),
                        std::string(PermissionCopy::screenRecordingAllow)};
}

bool isDarkAppearance() {
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

// --- AccessibilityHowTo ---------------------------------------------------------------------

AccessibilityHowTo::AccessibilityHowTo(SettingsPicture::Scene scene, const std::string& place,
                                       std::optional<double> frozenAt, QWidget* parent)
    : QWidget(parent),
      picture_(new SystemSettingsPicture(scene)),
      frames_(new QTimer(this)),
      frozenAt_(frozenAt),
      systemDark_(isDarkAppearance()),
      clock_([] { return std::chrono::steady_clock::now(); }),
      start_(clock_()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(picture_, 0, Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The picture is one element for screen readers; what it draws is not read.
    setAccessibleName(QString::fromStdString(SettingsPicture::accessibleLabel(place, scene)));
    picture_->setAccessibleName(accessibleName());
    connect(frames_, &QTimer::timeout, this, [this] { refresh(); });
    refresh();
}

void AccessibilityHowTo::setFrozenAt(std::optional<double> frozenAt) {
    frozenAt_ = frozenAt;
    refresh();
}

void AccessibilityHowTo::setForcedDark(std::optional<bool> dark) {
    forcedDark_ = dark;
    refresh();
}

void AccessibilityHowTo::setClock(Clock clock) {
    clock_ = std::move(clock);
    start_ = clock_();
    refresh();
}

bool AccessibilityHowTo::animating() const {
    return !frozenAt_ && !KitAnimator::reduceMotion();
}

SettingsPicture::Phase AccessibilityHowTo::currentPhase() const {
    if (frozenAt_) return Timeline::phase(*frozenAt_);
    if (KitAnimator::reduceMotion()) return Timeline::phase(onInstant);
    const std::chrono::duration<double> elapsed = clock_() - start_;
    return Timeline::phase(elapsed.count());
}

void AccessibilityHowTo::refresh() {
    picture_->setDark(forcedDark_.value_or(systemDark_));
    picture_->setPhase(currentPhase());
    if (!isVisible() || frozenAt_) {
        frames_->stop();
        return;
    }
    const int interval = animating() ? frameMillis : stillCheckMillis;
    if (!frames_->isActive() || frames_->interval() != interval) frames_->start(interval);
}

bool AccessibilityHowTo::event(QEvent* event) {
    // The desktop switched between light and dark.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange) {
        systemDark_ = isDarkAppearance();
        refresh();
    }
    return QWidget::event(event);
}

void AccessibilityHowTo::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void AccessibilityHowTo::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frames_->stop();
}

// --- HowToGuide -----------------------------------------------------------------------------

HowToGuide::HowToGuide(HowToContent content, bool allowed, std::optional<double> frozenAt,
                       std::function<void()> action, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), allowed_(allowed), frozenAt_(frozenAt) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // 16 between picture and text, less the picture's own margin for its shadow.
    row->setSpacing(16 - SystemSettingsPicture::marginSide);
    howTo_ = new AccessibilityHowTo(content_.scene, content_.place,
                                    allowed ? std::optional<double>(onInstant) : frozenAt);
    row->addWidget(howTo_, 0, Qt::AlignTop);

    column_ = new QWidget;
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(12);
    row->addWidget(column_, 1);

    button_ = new MacButton(QString::fromStdString(content_.actionTitle), MacButton::Kind::primary,
                            false, false, std::move(action));
    setMacOnTile(button_, true);
    button_->setAccessibleDescription(QStringLiteral("Opens ") +
                                      QString::fromStdString(content_.place));
    status_ = new MacStatus(QStringLiteral("Allowed"), Signal::on, true);
    column->addWidget(button_, 0, Qt::AlignLeft);
    column->addWidget(status_, 0, Qt::AlignLeft);

    stepBlock_ = new QWidget;
    auto* steps = new QVBoxLayout(stepBlock_);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(6);
    for (std::size_t i = 0; i < content_.steps.size(); ++i) {
        auto* stepRow = new QWidget;
        auto* line = new QHBoxLayout(stepRow);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* number = new KitLabel(QString::number(i + 1) + QLatin1Char('.'), 12, 400,
                                    MacPalette::guideText, KitLabel::Lines::one);
        auto* text = new KitLabel(QString::fromStdString(content_.steps[i]), 12, 400,
                                  MacPalette::guideText, KitLabel::Lines::wrap);
        line->addWidget(number, 0, Qt::AlignTop);
        line->addWidget(text, 1);
        stepRow->setAccessibleName(number->text() + QLatin1Char(' ') + text->text());
        steps->addWidget(stepRow);
        steps_.push_back(number);
        steps_.push_back(text);
        wrapping_.push_back(text);
    }
    column->addWidget(stepBlock_);
    column->addStretch(1);
    applyAllowed(false);
}

void HowToGuide::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitSteps();
}

// Wrapping kit labels do not pass their height for a width up through the layouts here, so each
// step asks for the height its text needs at the width it was given.
bool HowToGuide::fitSteps() {
    bool changed = false;
    for (KitLabel* label : wrapping_) {
        const int width = label->contentsRect().width();
        if (width <= 0) continue;
        const int height = QFontMetrics(label->font())
                               .boundingRect(QRect(0, 0, width, 100000),
                                             Qt::TextWordWrap | Qt::AlignLeft, label->text())
                               .height() +
                           label->height() - label->contentsRect().height();
        if (height > 0 && height != label->minimumHeight()) {
            label->setMinimumHeight(height);
            changed = true;
        }
    }
    if (changed) {
        layout()->invalidate();
        setMinimumHeight(layout()->totalMinimumSize().height());
        layout()->activate();
    }
    return changed;
}

void HowToGuide::setAllowed(bool allowed) {
    if (allowed == allowed_) return;
    allowed_ = allowed;
    applyAllowed(true);
}

void HowToGuide::applyAllowed(bool animate) {
    howTo_->setFrozenAt(allowed_ ? std::optional<double>(onInstant) : frozenAt_);
    button_->setVisible(!allowed_);
    status_->setVisible(allowed_);
    const double target = allowed_ ? fadedSteps : 1.0;
    auto apply = [this](double opacity) {
        stepOpacity_ = opacity;
        for (KitLabel* label : steps_) label->setColour(faded(MacPalette::guideText, opacity));
    };
    if (!animate) {
        apply(target);
        return;
    }
    KitAnimator::animate(this, "allowed", stepOpacity_, target, Timing::easeOut(0.2), apply);
}

// --- HowToHeader ----------------------------------------------------------------------------

HowToHeader::HowToHeader(const QString& title, bool allowed, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(12);
    row->addWidget(new BrandCircle(true, false), 0, Qt::AlignVCenter);
    auto* heading = new KitLabel(title, 16, 500, MacPalette::text, KitLabel::Lines::one);
    QFont font = heading->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.1);
    heading->setFont(font);
    heading->setAccessibleDescription(QStringLiteral("Heading"));
    row->addWidget(heading, 0, Qt::AlignVCenter);
    row->addStretch(1);
    pill_ = new MacStatus(QString(), Signal::failed, true);
    row->addWidget(pill_, 0, Qt::AlignVCenter);
    setAllowed(allowed);
}

void HowToHeader::setAllowed(bool allowed) {
    pill_->setStatus(allowed ? QStringLiteral("Allowed") : QStringLiteral("Off"),
                     allowed ? Signal::on : Signal::failed);
}

// --- HowToDoneButton ------------------------------------------------------------------------

HowToDoneButton::HowToDoneButton(bool allowed, std::function<void()> close, QWidget* parent)
    : QWidget(parent), close_(std::move(close)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    host_ = new QVBoxLayout;
    host_->setContentsMargins(0, 0, 0, 0);
    row->addLayout(host_);
    rebuild(allowed);
}

void HowToDoneButton::setAllowed(bool allowed) {
    const auto wanted = allowed ? MacButton::Kind::primary : MacButton::Kind::secondary;
    if (button_ && button_->kind() == wanted) return;
    rebuild(allowed);
}

void HowToDoneButton::rebuild(bool allowed) {
    delete button_;
    button_ = new MacButton(QStringLiteral("Done"),
                            allowed ? MacButton::Kind::primary : MacButton::Kind::secondary, true,
                            false, [this] {
                                if (close_) close_();
                            });
    button_->setFixedWidth(140);
    host_->addWidget(button_);
}

}  // namespace vellox::companion
