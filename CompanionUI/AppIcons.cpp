/*
 * Finds an app's icon by its bundle id and paints it as a round sticker. A lookup tries the cache,
 * then the model's PNG, then the shared generic icon, and the fallback is cached like a real icon,
 * so the model is not asked again for that app while the entry lasts. A sticker holds its own
 * QPixmap, so emptying the cache leaves those on screen as they are.
 */
#include "CompanionUI/AppIcons.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

namespace vellox::companion {

QPixmap AppIconCache::icon(const std::string& bundleID) {
    auto found = icons_.find(bundleID);
    if (found != icons_.end()) return found->second;
    QPixmap pixmap;
    if (auto png = model_.appIconPNG(bundleID, edge))
        pixmap.loadFromData(png->data(), static_cast<uint>(png->size()), "PNG");
    // Covers both an app without a PNG and bytes that do not decode.
    if (pixmap.isNull()) pixmap = genericIcon();
    // With 512 entries held, all are dropped before the next goes in, so the map never outgrows
    // maxEntries.
    if (icons_.size() > maxEntries - 1) icons_.clear();
    icons_.emplace(bundleID, pixmap);
    return pixmap;
}

QPixmap AppIconCache::genericIcon() {
    // Made at the first call and kept, so a later change of icon theme does not alter it.
    static const QPixmap generic = [] {
        QIcon themed = QIcon::fromTheme("application-x-executable");
        if (!themed.isNull()) {
            QPixmap p = themed.pixmap(edge, edge);
            if (!p.isNull()) return p;
        }
        // A plain window on a grey rounded square.
        QPixmap p(edge, edge);
        p.fill(Qt::transparent);
        QPainter painter(&p);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(0, 0, 0, edge);
        fill.setColorAt(0, QColor(120, 126, 140));
        fill.setColorAt(1, QColor(74, 78, 90));
        painter.setBrush(fill);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(4, 4, edge - 8, edge - 8), 12, 12);
        painter.setBrush(QColor(235, 237, 242));
        painter.drawRoundedRect(QRectF(16, 20, edge - 32, edge - 38), 3, 3);
        painter.setBrush(QColor(74, 78, 90));
        painter.drawRect(QRectF(16, 20, edge - 32, 5));
        return p;
    }();
    return generic;
}

AppSticker::AppSticker(QPixmap icon, double size, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), size_(size) {
    // Room for the shadow below and to the right.
    setFixedSize(static_cast<int>(size + 3), static_cast<int>(size + 3));
    setAccessibleName(QString());
}

void AppSticker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, size_, size_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 153));
    painter.drawEllipse(circle.translated(1, 1.5));

    QPainterPath clip;
    clip.addEllipse(circle);
    // The clip must end before the rim is drawn, hence the save and restore.
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(circle, Qt::white);
    // Drawn a quarter larger than the circle so the icon's own margins fall outside it.
    const double big = size_ * 1.25;
    // A circle of 30 gets an icon of 37.5, which reaches 3.75 past it on each side.
    const QRectF target(circle.center().x() - big / 2, circle.center().y() - big / 2, big, big);
    painter.drawPixmap(target, icon_, QRectF(icon_.rect()));
    painter.restore();

    painter.setPen(QPen(QColor(0, 0, 0, 217), 1.5));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen's width, so the whole stroke stays inside the circle.
    painter.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
}

}  // namespace vellox::companion
