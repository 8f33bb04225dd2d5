#include "CompanionUI/ScrollFade.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QScrollArea>
#include <QScrollBar>

namespace vellox::companion {

ScrollFade::ScrollFade(QScrollArea* area)
    : QObject(area), viewport_(area->viewport()), bar_(area->verticalScrollBar()),
      effect_(new QGraphicsOpacityEffect(viewport_)) {
    effect_->setOpacity(1);
    effect_->setEnabled(false);
    viewport_->setGraphicsEffect(effect_);
    // The area's parts are kept, not the area: they outlive it by a moment as it goes.
    viewport_->installEventFilter(this);
    connect(bar_, &QScrollBar::valueChanged, this, [this] { apply(); });
    connect(bar_, &QScrollBar::rangeChanged, this, [this] { apply(); });
    apply();
}

bool ScrollFade::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport_ && event->type() == QEvent::Resize) apply();
    return QObject::eventFilter(watched, event);
}

void ScrollFade::apply() {
    if (!viewport_) return;
    const QScrollBar* bar = bar_;
    const int height = viewport_->height();
    // An area too short for two fades shows its content straight.
    const bool room = height > 2 * length;
    const bool top = room && bar->value() > bar->minimum();
    const bool bottom = room && bar->value() < bar->maximum();
    if (top == top_ && bottom == bottom_ && height == height_) return;
    top_ = top;
    bottom_ = bottom;
    height_ = height;
    // Off while nothing lies beyond an edge: the area then draws as it would without the fade.
    effect_->setEnabled(top || bottom);
    if (!top && !bottom) return;
    QLinearGradient mask(0, 0, 0, height);
    const double share = static_cast<double>(length) / height;
    mask.setColorAt(0, top ? Qt::transparent : Qt::black);
    mask.setColorAt(share, Qt::black);
    mask.setColorAt(1 - share, Qt::black);
    mask.setColorAt(1, bottom ? Qt::transparent : Qt::black);
    effect_->setOpacityMask(mask);
}

}  // namespace vellox::companion
