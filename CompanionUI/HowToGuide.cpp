/*
 * Draws the guide to granting a right, an animated picture beside an action button and numbered
 * steps, along with the header and the Done button of its window. One single-shot timer drives the
 * picture: refresh() works out the phase from the clock and then arms the timer for the next
 * change, so late frames add no drift. Giving the right freezes the picture, swaps the button for
 * a status and fades the steps. The header and the Done button take the same state through their
 * own setAllowed(), which the guide does not call. Step heights depend on the width, so fitSteps()
 * settles them after layout.
 */
#include "CompanionUI/HowToGuide.h"

#include "CompanionUI/BrandMarks.h"
#include "CompanionUI/KitAccessibility.h"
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
#include <QPainter>
#include <QPalette>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vellox::companion {

namespace Timeline = AccessibilityHowToTimeline;

namespace {

// Where the picture stands once the right is given and when motion is reduced: the control on.
constexpr double onInstant = 2.6;
// While the pointer or the switch moves: 20 frames a second keep the glide smooth on a picture
// this small. Between the moves the picture stands still and the view sleeps until the next.
constexpr int frameMillis = 50;
// While motion is reduced the view looks again this often, so the loop resumes when it may.
constexpr int stillCheckMillis = 500;
constexpr double fadedSteps = 0.45;

// Copies the views into strings, since HowToContent owns its steps.
template <std::size_t N>
std::vector<std::string> texts(const std::array<std::string_view, N>& list) {
    return {list.begin(), list.end()};
}

}  // namespace

HowToContent accessibilityHowToContent() {
    return HowToContent{SettingsPicture::postingScene(), std::string(PermissionCopy::howToPlace),
                        texts(PermissionCopy::howToSteps), std::string(PermissionCopy::allow),
                        std::string(PermissionCopy::allowHint)};
}

HowToContent screenRecordingHowToContent() {
    return HowToContent{SettingsPicture::captureScene(),
                        std::string(PermissionCopy::screenRecordingPlace),
                        texts(PermissionCopy::screenRecordingSteps),
                        std::string(PermissionCopy::screenRecordingAllow),
                        std::string(PermissionCopy::screenRecordingAllowHint)};
}

bool isDarkAppearance() {
    // Lightness runs from 0 to 255, so the test splits it in the middle: a window colour of 50 is
    // dark, one of 240 light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

// --- AccessibilityHowTo ---------------------------------------------------------------------

AccessibilityHowTo::AccessibilityHowTo(SettingsPicture::Scene scene, const std::string& place,
                                       std::optional<double> frozenAt, QWidget* parent)
    : QWidget(parent), picture_(new SystemSettingsPicture(scene)), frames_(new QTimer(this)),
      frozenAt_(frozenAt), systemDark_(isDarkAppearance()),
      clock_([] { return std::chrono::steady_clock::now(); }), start_(clock_()) {
    // start_ has been read through clock_ by now, which works only while the header declares
    // clock_ before start_: members are initialized in the order of declaration.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(picture_, 0, Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The picture is one element for screen readers; what it draws is not read.
    setAccessibleName(QString::fromStdString(SettingsPicture::accessibleLabel(place, scene)));
    picture_->setAccessibleName(accessibleName());
    // Each wait has its own length, so refresh() arms the timer again every time.
    frames_->setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, which on a wait of one second is 50 ms, a
    // whole frame.
    frames_->setTimerType(Qt::PreciseTimer);
    connect(frames_, &QTimer::timeout, this, [this] { refresh(); });
    // The view is not visible yet, so this sets the first picture but leaves the timer stopped;
    // showEvent() starts it.
    refresh();
}

void AccessibilityHowTo::setFrozenAt(std::optional<double> frozenAt) {
    // start_ is left alone, so the loop goes on where the clock is. Frozen at 3 s of elapsed time
    // and released 10 s later, it resumes at 13 s, not at 3.
    frozenAt_ = frozenAt;
    refresh();
}

void AccessibilityHowTo::setForcedDark(std::optional<bool> dark) {
    forcedDark_ = dark;
    refresh();
}

void AccessibilityHowTo::setClock(Clock clock) {
    clock_ = std::move(clock);
    // Time points of two clocks cannot be compared, so the start has to come from the new one.
    start_ = clock_();
    refresh();
}

bool AccessibilityHowTo::animating() const {
    return !frozenAt_ && !KitAnimator::reduceMotion();
}

// Seconds since start_, not cut to one pass of the loop: after 9 s this gives 9, and the timeline
// gets that value as it is.
double AccessibilityHowTo::loopSeconds() const {
    const std::chrono::duration<double> elapsed = clock_() - start_;
    return elapsed.count();
}

SettingsPicture::Phase AccessibilityHowTo::currentPhase() const {
    // A frozen instant wins over reduced motion.
    if (frozenAt_) return Timeline::phase(*frozenAt_);
    if (KitAnimator::reduceMotion()) return Timeline::phase(onInstant);
    return Timeline::phase(loopSeconds());
}

int AccessibilityHowTo::nextFrameMillis() const {
    // A frozen view is not animating either, but refresh() returns before it asks for a wait, so
    // this serves reduced motion.
    if (!animating()) return stillCheckMillis;
    const double still = Timeline::stillFor(loopSeconds());
    // Written as a negation so that a NaN also falls back to the frame rate, as zero and negative
    // values do.
    if (!(still > 0)) return frameMillis;
    // Rounded up so the timer does not fire before the move begins: 0.3204 s becomes 321 ms. The
    // cap of 60 s keeps the product within an int even if the timeline answers with infinity.
    return static_cast<int>(std::ceil(std::min(still, 60.0) * 1000));
}

void AccessibilityHowTo::refresh() {
    picture_->setDark(forcedDark_.value_or(systemDark_));
    picture_->setPhase(currentPhase());
    // The picture above is brought up to date even when hidden or frozen; only the timer is
    // spared.
    if (!isVisible() || frozenAt_) {
        frames_->stop();
        return;
    }
    // Starting a running timer restarts it, so however often refresh() is called, one timeout is
    // pending.
    frames_->start(nextFrameMillis());
}

bool AccessibilityHowTo::event(QEvent* event) {
    // The desktop switched between light and dark.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange) {
        // Recorded even while an appearance is forced, so that lifting the force shows the
        // desktop's present one.
        systemDark_ = isDarkAppearance();
        refresh();
    }
    return QWidget::event(event);
}

void AccessibilityHowTo::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt marks a widget visible before it sends this event, so refresh() finds isVisible() true
    // and arms the timer.
    refresh();
}

void AccessibilityHowTo::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frames_->stop();
}

// --- HowToStep ----------------------------------------------------------------------------

namespace {

constexpr double stepFontSize = 12;
constexpr double stepLineGap = 2;
constexpr int stepGap = 6;

QFont stepFont() {
    return macFont(stepFontSize, 400);
}

int numberColumn() {
    // Wide enough for "9." in the step font, so every text starts at the same place.
    return static_cast<int>(
        std::ceil(QFontMetricsF(stepFont()).horizontalAdvance(QStringLiteral("9."))));
}

// The text's lines at a width, with the step's extra space between lines.
QTextLayout* layOut(QTextLayout& layout, double width, double& height) {
    layout.setFont(stepFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    height = 0;
    // The distance from one line's top to the next. With a font height of 15, three lines stand at
    // 0, 17 and 34 and height ends at 51.
    const double leading = QFontMetricsF(stepFont()).height() + stepLineGap;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += leading;
    }
    layout.endLayout();
    // The last line has no gap below it, so the 51 of that example becomes 49.
    if (height > 0) height -= stepLineGap;
    return &layout;
}

}  // namespace

HowToStep::HowToStep(int number, const QString& text, QWidget* parent)
    : QWidget(parent), number_(QString::number(number) + QLatin1Char('.')), text_(text) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(number_ + QLatin1Char(' ') + text_);
}

void HowToStep::setOpacity(double opacity) {
    opacity_ = opacity;
    update();
}

int HowToStep::textWidth(int width) const {
    // What the number column and the gap leave over: at a width of 200 with a column of 11, 183.
    // Never below 1, so a very narrow step still gets a positive line width.
    return std::max(1, width - numberColumn() - stepGap);
}

int HowToStep::heightForWidth(int width) const {
    QTextLayout layout(text_);
    double height = 0;
    layOut(layout, textWidth(width), height);
    return static_cast<int>(std::ceil(height));
}

QSize HowToStep::sizeHint() const {
    // Before the first layout there may be no width to wrap at, so the height is then worked out
    // for 200.
    const int width = this->width() > 0 ? this->width() : 200;
    return QSize(200, heightForWidth(width));
}

QSize HowToStep::minimumSizeHint() const {
    // Only one line high. The true minimum comes from fitSteps(), whose explicit minimum height
    // overrides this hint in the layouts.
    return QSize(numberColumn() + stepGap + 60, QFontMetrics(stepFont()).height());
}

void HowToStep::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(opacity_);
    painter.setFont(stepFont());
    painter.setPen(qcolor(MacPalette::guideText));
    const QFontMetricsF metrics(stepFont());
    // drawText() takes the baseline, while the text layout below is placed by its top; the ascent
    // brings the number onto the text's first line.
    painter.drawText(QPointF(0, metrics.ascent()), number_);
    QTextLayout layout(text_);
    double height = 0;
    // The same routine and width as in heightForWidth(), so the lines break as they were measured.
    layOut(layout, textWidth(width()), height);
    layout.draw(&painter, QPointF(numberColumn() + stepGap, 0));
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
    button_->setAccessibleDescription(QString::fromStdString(content_.actionHint));
    status_ = new MacStatus(QStringLiteral("Allowed"), Signal::on, true);
    column->addWidget(button_, 0, Qt::AlignLeft);
    column->addWidget(status_, 0, Qt::AlignLeft);

    stepBlock_ = new QWidget;
    auto* steps = new QVBoxLayout(stepBlock_);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(6);
    for (std::size_t i = 0; i < content_.steps.size(); ++i) {
        auto* step =
            new HowToStep(static_cast<int>(i + 1), QString::fromStdString(content_.steps[i]));
        steps->addWidget(step);
        steps_.push_back(step);
    }
    column->addWidget(stepBlock_);
    column->addStretch(1);
    // Has to come last, as it reaches the picture, the button, the status and every step. Until it
    // runs, neither the button nor the status is hidden.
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
    for (HowToStep* step : steps_) {
        if (step->width() <= 0) continue;
        const int height = step->heightForWidth(step->width());
        // Comparing with the height set before is what ends the recursion: the new minimum set
        // below can resize the guide and lead back here, where the heights then match and nothing
        // more is done.
        if (height != step->minimumHeight()) {
            step->setMinimumHeight(height);
            changed = true;
        }
    }
    if (changed) {
        // Layouts cache the sizes of what they hold, so all three are invalidated, from the inside
        // out, before the total is read.
        stepBlock_->layout()->invalidate();
        column_->layout()->invalidate();
        layout()->invalidate();
        setMinimumHeight(layout()->totalMinimumSize().height());
        layout()->activate();
    }
    return changed;
}

void HowToGuide::setAllowed(bool allowed) {
    // An unchanged state must not start the fade again.
    if (allowed == allowed_) return;
    allowed_ = allowed;
    applyAllowed(true);
}

void HowToGuide::applyAllowed(bool animate) {
    // When the right is taken away, the picture returns to the instant given at construction, or
    // to the loop if there was none.
    howTo_->setFrozenAt(allowed_ ? std::optional<double>(onInstant) : frozenAt_);
    button_->setVisible(!allowed_);
    status_->setVisible(allowed_);
    const double target = allowed_ ? fadedSteps : 1.0;
    auto apply = [this](double opacity) {
        // Kept at each step of the fade, so a change halfway starts from what is on screen: taken
        // back at 0.7, the steps go from 0.7 to 1 without a jump.
        stepOpacity_ = opacity;
        for (HowToStep* step : steps_)
            step->setOpacity(opacity);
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
    setKitRole(heading, KitRole::heading);
    row->addWidget(heading, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // Made without text; showState() fills it in.
    pill_ = new MacStatus(QString(), Signal::failed, true);
    row->addWidget(pill_, 0, Qt::AlignVCenter);
    // Set directly, because setAllowed(false) would match the field's default and return, leaving
    // the pill empty.
    allowed_ = allowed;
    showState();
}

void HowToHeader::setAllowed(bool allowed) {
    if (allowed == allowed_) return;
    allowed_ = allowed;
    showState();
}

void HowToHeader::setLimited(bool limited) {
    if (limited == limited_) return;
    // Remembered even while the right is given, so the pill turns to "Limited" if that ends.
    limited_ = limited;
    showState();
}

void HowToHeader::showState() {
    // Allowed outranks limited when both are set.
    if (allowed_)
        pill_->setStatus(QStringLiteral("Allowed"), Signal::on);
    else if (limited_)
        pill_->setStatus(QStringLiteral("Limited"), Signal::waiting);
    else
        pill_->setStatus(QStringLiteral("Off"), Signal::failed);
}

// --- HowToDoneButton ------------------------------------------------------------------------

HowToDoneButton::HowToDoneButton(bool allowed, std::function<void()> close, QWidget* parent)
    : QWidget(parent), close_(std::move(close)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    // build() adds the button to this layout, so it must exist before that call.
    host_ = new QVBoxLayout;
    host_->setContentsMargins(0, 0, 0, 0);
    row->addLayout(host_);
    build(allowed);
}

void HowToDoneButton::setAllowed(bool allowed) {
    // Only the look changes; the button and its callback stay the same, so pointers from button()
    // remain good.
    button_->setKind(allowed ? MacButton::Kind::primary : MacButton::Kind::secondary);
}

void HowToDoneButton::build(bool allowed) {
    button_ = new MacButton(QStringLiteral("Done"),
                            allowed ? MacButton::Kind::primary : MacButton::Kind::secondary, true,
                            false, [this] {
                                // The caller may pass an empty function, and calling one would
                                // throw.
                                if (close_) close_();
                            });
    button_->setFixedWidth(140);
    host_->addWidget(button_);
}

}  // namespace vellox::companion
