/*
 * Paints a rounded block behind its content and takes padding, corner radius and minimum height
 * from KitMetrics::tile. Shape and lift can change later through setters that repaint, while the
 * content stays in the same layout.
 */
#include "CompanionUI/MacTile.h"

#include "CompanionUI/MacStyle.h"
#include "CompanionUI/Presentation/KitMetrics.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vellox::companion {

MacTile::MacTile(bool lifted, bool tall, bool stacked, bool stackedRow, QWidget* parent)
    : QWidget(parent), lifted_(lifted) {
    layout_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
    layout_->setSpacing(0);
    // Needs layout_ to exist, as it writes the margins there, and gives radius_ its first value.
    setShape(tall, stacked, stackedRow);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setMacOnTile(this, true);
}

void MacTile::setShape(bool tall, bool stacked, bool stackedRow) {
    auto metrics = KitMetrics::tile(tall, stacked, stackedRow);
    radius_ = metrics.cornerRadius;
    const auto& pad = metrics.padding;
    layout_->setContentsMargins(static_cast<int>(pad.leading), static_cast<int>(pad.top),
                                static_cast<int>(pad.trailing), static_cast<int>(pad.bottom));
    setMinimumHeight(static_cast<int>(metrics.minimumHeight));
    update();
}

void MacTile::setLifted(bool lifted) {
    if (lifted == lifted_) return;
    lifted_ = lifted;
    update();
}

void MacTile::setHorizontal(bool horizontal) {
    layout_->setDirection(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void MacTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    MenuGlass glass = menuGlass(this);
    QPainterPath shape;
    // Capped at half the shorter side, so a small tile becomes a capsule: a radius of 20 on a tile
    // 30 high is drawn as 15.
    double r = std::min(radius_, std::min(width(), height()) / 2.0);
    shape.addRoundedRect(QRectF(rect()), r, r);
    painter.fillPath(shape, qcolor(lifted_ ? liftedFill(glass) : insetFill(glass)));
}

}  // namespace vellox::companion
