/*
 * Draws a capsule bar whose fill glides to each new progress value. The requested value and the
 * drawn one are kept apart: assistive technology hears the target at once, while painting follows
 * the drawn value as the animation moves it.
 */
#include "CompanionUI/WelcomeProgressBar.h"

#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/MacStyle.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vellox::companion {

WelcomeProgressBar::WelcomeProgressBar(QWidget* parent) : QWidget(parent) {
    setFixedSize(90, 5);
    setAccessibleName(QStringLiteral("Welcome progress"));
    adoptKitAccessible(this);
}

void WelcomeProgressBar::setProgress(double progress, const QString& label) {
    if (label != label_) {
        label_ = label;
        setAccessibleDescription(label);
    }
    // Compared with the target, not the drawn value, so repeating a call mid-animation doesn't
    // restart it. The label is handled before this return, as it may change alone.
    if (progress == target_) return;
    // Starting from what is drawn avoids a jump when a new target interrupts a running animation.
    const double from = shown_;
    target_ = progress;
    QAccessibleValueChangeEvent changed(this, std::clamp(progress, 0.0, 1.0));
    QAccessible::updateAccessibility(&changed);
    KitAnimator::animate(this, "progress", from, progress, KitTimings::pageChange(),
                         [this](double value) {
                             shown_ = value;
                             update();
                         });
}

void WelcomeProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect();
    const double radius = track.height() / 2;
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, radius, radius);
    painter.fillPath(trackPath, qcolor(white(0.12)));

    const double share = std::clamp(shown_, 0.0, 1.0);
    // Written as a negation so that NaN also draws no fill.
    if (!(share > 0)) return;
    QPainterPath fill;
    fill.addRoundedRect(QRectF(0, 0, share * track.width(), track.height()), radius, radius);
    painter.fillPath(fill, qcolor(MacPalette::bright));
}

}  // namespace vellox::companion
