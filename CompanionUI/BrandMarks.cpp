/*
 * Paints the brand marks as plain widgets. Each paint handler works out a rectangle from the
 * widget's size or diameter and hands it to BrandArt, which does the drawing. BrandCircle,
 * BrandLogo and BrandWordmark fix their size when built, while BrandMark leaves its size to its
 * owner. Both wordmark classes share one paint handler and differ in the colour that the virtual
 * ink() returns.
 */
#include "CompanionUI/BrandMarks.h"

#include "CompanionUI/BrandArt.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/Presentation/KitMetrics.h"

#include <QPainter>

#include <cmath>

namespace vellox::companion {

BrandCircle::BrandCircle(bool large, bool brand, std::optional<double> size, QWidget* parent)
    : QWidget(parent), large_(large), brand_(brand),
      diameter_(KitMetrics::brandCircleDiameter(large, size)) {
    // Rounded up so that a fractional disc is not cut off: 37.5 gives a 38 pixel widget, and the
    // disc is still painted 37.5 across.
    int d = static_cast<int>(std::ceil(diameter_));
    setFixedSize(d, d);
}

void BrandCircle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF disc(0, 0, diameter_, diameter_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(MacPalette::brandCircle));
    painter.drawEllipse(disc);
    if (brand_) {
        double w = diameter_ * 0.62;
        double h = w / markAspect;
        BrandArt::paintLogo(painter, QRectF(disc.center().x() - w / 2, disc.center().y() - h / 2, w, h));
    } else {
        double inner = KitMetrics::brandCircleInner(large_);
        BrandArt::paintMark(painter,
                            QRectF(disc.center().x() - inner / 2, disc.center().y() - inner / 2,
                                   inner, inner),
                            qcolor(MacPalette::text));
    }
    painter.setPen(QPen(qcolor(white(0.16)), 0.5));
    painter.setBrush(Qt::NoBrush);
    // The pen is 0.5 wide and centred on its path, so insetting by half of that keeps the border
    // inside the disc.
    painter.drawEllipse(disc.adjusted(0.25, 0.25, -0.25, -0.25));
}

BrandLogo::BrandLogo(double width, QWidget* parent) : QWidget(parent) {
    setFixedSize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(width / markAspect)));
}

void BrandLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    BrandArt::paintLogo(painter, QRectF(rect()));
}

BrandMark::BrandMark(QWidget* parent) : QWidget(parent) {}

void BrandMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    BrandArt::paintMark(painter, QRectF(rect()), qcolor(MacPalette::text));
}

BrandWordmark::BrandWordmark(double height, QWidget* parent) : QWidget(parent) {
    setFixedSize(static_cast<int>(std::lround(height * KitMetrics::wordmarkAspect)),
                 static_cast<int>(std::lround(height)));
    setAccessibleName(QStringLiteral("Stylora"));
}

void BrandWordmark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // ink() is asked at paint time, when the virtual call reaches the override in MacWordmark;
    // from the base constructor it would not.
    BrandArt::paintWordmark(painter, QRectF(rect()), ink());
}

QColor BrandWordmark::ink() const { return QColor(Qt::white); }

QColor MacWordmark::ink() const { return qcolor(MacPalette::text); }

}  // namespace vellox::companion
