#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace vellox::companion {

// The product's drawn marks, in place of image assets: the globe mark of the tray and the brand
// circle (646 by 593), the logo, and the "Stylora" wordmark (1182 by 145). Each fits the
// rectangle it is given, keeping its proportions, centred.
namespace BrandArt {

void paintMark(QPainter& painter, const QRectF& rect, const QColor& ink);
void paintLogo(QPainter& painter, const QRectF& rect);
void paintWordmark(QPainter& painter, const QRectF& rect, const QColor& ink);

}  // namespace BrandArt

}  // namespace vellox::companion
