/*
 * Draws the app's icon at a given side in pixels and offers the drawings as the fallback for the
 * themed icon.
 */
#include "CompanionUI/AppIconArt.h"

#include "CompanionUI/BrandArt.h"
#include "CompanionUI/MacStyle.h"

#include <QPainter>

namespace vellox::companion {

QImage appIconImage(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, which would show in the corners outside the disc.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A hair inside the square, so the disc's edge is not cut by the pixel grid.
    const double inset = side / 64.0;
    // For a side of 64 the inset is 1, the disc 62 wide and the mark 37.2.
    const QRectF disc(inset, inset, side - 2 * inset, side - 2 * inset);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(MacPalette::brandCircle));
    painter.drawEllipse(disc);
    const double inner = disc.width() * 0.6;
    BrandArt::paintMark(
        painter, QRectF(disc.center().x() - inner / 2, disc.center().y() - inner / 2, inner, inner),
        qcolor(MacPalette::bright));
    // The rim is 1 wide at 256 and stays at 0.5 from 128 down.
    painter.setPen(QPen(qcolor(white(0.16)), std::max(0.5, side / 256.0)));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(disc.adjusted(0.25, 0.25, -0.25, -0.25));
    return image;
}

QIcon appIcon() {
    QIcon drawn;
    for (int side : {16, 24, 32, 48, 64, 128, 256})
        drawn.addPixmap(QPixmap::fromImage(appIconImage(side)));
    return QIcon::fromTheme(QStringLiteral("vellox"), drawn);
}

}  // namespace vellox::companion
