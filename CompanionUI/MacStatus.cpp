/*
 * Draws a small status lamp and a status line that pairs the lamp with text. One signal drives it
 * all: it picks the dot's and the text's colours and decides whether the dot glows or pulses. A
 * status change enters through the line, which passes the signal to its dot and then updates the
 * text and the spoken name. The pulse also depends on visibility, so showing and hiding the dot
 * start and stop it.
 */
#include "CompanionUI/MacStatus.h"

#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/Presentation/KitMetrics.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace vellox::companion {

Rgba signalDotColour(Signal signal) {
    switch (signal) {
    case Signal::on: return MacPalette::bright;
    case Signal::waiting:
    case Signal::paused: return MacPalette::secondaryText;
    case Signal::failed: return MacPalette::alert;
    }
    // Reached only by a value outside the four signals, which is drawn grey.
    return MacPalette::secondaryText;
}

// Differs from the dot's colour only for on, which uses the text colour instead of the bright one.
Rgba signalTextColour(Signal signal) {
    switch (signal) {
    case Signal::on: return MacPalette::text;
    case Signal::waiting:
    case Signal::paused: return MacPalette::secondaryText;
    case Signal::failed: return MacPalette::alert;
    }
    return MacPalette::secondaryText;
}

MacStatusDot::MacStatusDot(Signal signal, std::optional<Rgba> colour, QWidget* parent)
    : QWidget(parent), signal_(signal), colour_(colour) {
    setFixedSize(6, 6);
    setAccessibleName(QString());
    auto* glow = new QGraphicsDropShadowEffect(this);
    glow->setOffset(0, 0);
    glow->setBlurRadius(6);  // a 3-point shadow radius
    glow->setColor(qcolor(white(0.65)));
    setGraphicsEffect(glow);
    // Must come after the effect is installed, since setSignal looks it up to turn the glow on or
    // off.
    setSignal(signal);
}

void MacStatusDot::setSignal(Signal signal) {
    signal_ = signal;
    if (auto* glow = static_cast<QGraphicsDropShadowEffect*>(graphicsEffect()))
        glow->setEnabled(signal == Signal::on);
    updatePulse();
    update();
}

void MacStatusDot::updatePulse() {
    // A dot is not yet visible while it is built, so a waiting one starts to pulse from showEvent.
    bool pulsing = signal_ == Signal::waiting && !KitAnimator::reduceMotion() && isVisible();
    if (!pulsing) {
        KitAnimator::stop(this, "pulse");
        // A pulse may stop mid-fade, as low as 0.25; this brings the dot back to full strength.
        opacity_ = 1;
        return;
    }
    // Setting waiting again leaves the running fade alone instead of jumping back to 1.
    if (KitAnimator::running(this, "pulse")) return;
    KitAnimator::animate(
        this, "pulse", 1.0, 0.25, KitTimings::dotPulse(),
        [this](double value) {
            opacity_ = value;
            update();
        },
        KitTimings::pulseStepsPerSecond);
}

void MacStatusDot::showEvent(QShowEvent*) {
    updatePulse();
}
void MacStatusDot::hideEvent(QHideEvent*) {
    KitAnimator::stop(this, "pulse");
}

void MacStatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    painter.setPen(Qt::NoPen);
    // A colour given at construction wins over the signal's, while glow and pulse still follow the
    // signal.
    painter.setBrush(qcolor(colour_.value_or(signalDotColour(signal_))));
    painter.drawEllipse(QRectF(0, 0, 6, 6));
}

MacStatus::MacStatus(const QString& text, Signal signal, bool capsule, QWidget* parent)
    : QWidget(parent), capsule_(capsule) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(7);
    row->setContentsMargins(capsule ? 11 : 0, 0, capsule ? 11 : 0, 0);
    dot_ = new MacStatusDot(signal);
    label_ = new KitLabel(text, 12, 400, signalTextColour(signal), KitLabel::Lines::one);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    if (capsule) setFixedHeight(26);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QString::fromStdString(KitTexts::statusLabel(text.toStdString())));
}

void MacStatus::setStatus(const QString& text, Signal signal) {
    dot_->setSignal(signal);
    label_->setText(text);
    label_->setColour(signalTextColour(signal));
    // Only a new text is said again: a screen reader reads out every name change.
    const QString spoken = QString::fromStdString(KitTexts::statusLabel(text.toStdString()));
    if (spoken != accessibleName()) setAccessibleName(spoken);
    // The size policy is fixed, so the parent layout must be told that a new text changed the size
    // hint.
    updateGeometry();
}

void MacStatus::paintEvent(QPaintEvent*) {
    if (!capsule_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // Half the height as radius makes the ends half circles: 13 at the fixed height of 26.
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(capsule, qcolor(MacPalette::statusCapsule));
}

}  // namespace vellox::companion
