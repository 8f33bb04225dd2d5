#pragma once

#include "CompanionUI/Presentation/DeskLayout.h"
#include "CompanionUI/Presentation/RetroDesk.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRectF>
#include <QTransform>

#include <array>
#include <functional>
#include <vector>

class QPainter;

// Paints the placed desk scene: the computer with its screen, the screen picture, the cable, the
// plug and the Wi-Fi mark, with the path, transform and shading helpers the link picture uses.
// Coordinates are points, y down. Main thread only.
namespace vellox::companion {

namespace DeskPalette {
QColor light();   // glow on the screen picture, the lit globe
QColor screen();  // the glass colour the link picture hands to drawRetroDesk
QColor glass();   // the flat iPad's glass
QColor keyCap();
QColor side();  // faces turned sideways
QColor lamp();  // power light, logo dot, unlit globe
}  // namespace DeskPalette

// Gradients from the middle of the rectangle's top edge to the middle of its bottom edge.
QLinearGradient deskTopShading(const QRectF& rect);
QLinearGradient deskFrontShading(const QRectF& rect);
QLinearGradient flatIPadShading(const QRectF& rect);

// No points give an empty path.
QPainterPath scenePath(const std::vector<ScenePoint>& points, bool closed);
QTransform qtransform(const SceneTransform& transform);

// Fills what `draw` paints through a Gaussian blur of `radius` points. `bounds` holds everything
// `draw` paints, in the painter's current coordinates.
void drawBlurred(QPainter& painter, const QRectF& bounds, double radius,
                 const std::function<void(QPainter&)>& draw);

// Paints into the glass, already clipped to it, given the glass's bounding rectangle.
using ScreenPainter = std::function<void(QPainter&, const QRectF&)>;

// The computer: floor shadow (when asked), the faces and details in the scene's order, the glass
// with its picture (the screen painter, else the unlit default), darkened by `dim` (0 to 1) under
// the outline and the power light.
void drawRetroDesk(QPainter& painter, const RetroComputer& computer, bool shadow,
                   const QColor& screenColour, const RetroDesk& desk,
                   const ScreenPainter& screenPainter, double dim);
// The default screen picture: wallpaper, glow, menu bar with logo, titles, globe and status item.
void drawRetroScreen(QPainter& painter, bool lit, const QRectF& rect);
// The cable along `path` at scale k: shadow, body, highlight.
void drawCable(QPainter& painter, const QPainterPath& path, double k);
// The plug with its tip at (x, y), pointing along `angle` degrees (0: to the right).
void drawRetroPlug(QPainter& painter, double x, double y, double angle, double k);
// The Wi-Fi mark: the dot takes opacities[0], the arcs from the smallest out take 1, 2 and 3.
void drawWifiMark(QPainter& painter, const std::array<double, 4>& opacities, double cx, double cy,
                  double size);

}  // namespace vellox::companion
