/*
 * Paints a desk scene in vector form: a retro computer and its screen, a cable, a plug and a Wi-Fi
 * mark. The drawing functions keep no state between calls; each takes its geometry as arguments
 * and restores the painter before it returns. drawRetroDesk() paints from back to front: shadow,
 * body parts in list order, clipped screen content, rim and lamp. The shadows and the glow go
 * through drawBlurred(), which draws into an image of its own, blurs it and paints it back in the
 * caller's coordinates.
 */
#include "CompanionUI/DeskDrawing.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellox::companion {

namespace {

QColor rgb(int r, int g, int b, double alpha = 1) {
    QColor c(r, g, b);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QColor white(double alpha) {
    return rgb(255, 255, 255, alpha);
}
QColor black(double alpha) {
    return rgb(0, 0, 0, alpha);
}

// The stops run from the top to the bottom of the rectangle in the painter's coordinates, so pass
// the bounding box of the shape to be filled. Its horizontal position makes no difference.
QLinearGradient vertical(const QRectF& rect,
                         std::initializer_list<std::pair<double, QColor>> stops) {
    QLinearGradient g(QPointF(rect.center().x(), rect.top()),
                      QPointF(rect.center().x(), rect.bottom()));
    for (const auto& [at, colour] : stops)
        g.setColorAt(at, colour);
    return g;
}

QPen pen(const QColor& colour, double width, Qt::PenCapStyle cap = Qt::FlatCap,
         Qt::PenJoinStyle join = Qt::RoundJoin) {
    QPen p(colour, width, Qt::SolidLine, cap, join);
    p.setMiterLimit(10);
    return p;
}

QPointF at(const RetroComputer& c, const ScenePoint& p) {
    const ScenePoint q = c.place(p);
    return {q.x, q.y};
}

QPainterPath placedPath(const RetroComputer& c, const std::vector<ScenePoint>& points,
                        bool closed) {
    QPainterPath path;
    // front() needs a point, so an empty list returns an empty path, which paints nothing.
    if (points.empty()) return path;
    path.moveTo(at(c, points.front()));
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(at(c, points[i]));
    if (closed) path.closeSubpath();
    return path;
}

// "Continuous" corners: Qt's circular ones are close enough at these sizes.
QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath circle(QPointF centre, double radius) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// One pass of a Gaussian along rows (horizontal) or columns of premultiplied ARGB.
void gaussianPass(QImage& image, const std::vector<double>& kernel, bool horizontal) {
    const int w = image.width(), h = image.height();
    // The kernel has an odd length, 2r + 1, with its peak at index r.
    const int r = static_cast<int>(kernel.size() / 2);
    const int lines = horizontal ? h : w, length = horizontal ? w : h;
    // Each line is copied first, because results are written in place while later pixels still
    // need the old values of their neighbours.
    std::vector<QRgb> src(static_cast<std::size_t>(length));
    for (int line = 0; line < lines; ++line) {
        auto pixel = [&](int i) -> QRgb* {
            const int x = horizontal ? i : line, y = horizontal ? line : i;
            return reinterpret_cast<QRgb*>(image.scanLine(y)) + x;
        };
        for (int i = 0; i < length; ++i)
            src[static_cast<std::size_t>(i)] = *pixel(i);
        for (int i = 0; i < length; ++i) {
            double a = 0, rr = 0, g = 0, b = 0;
            for (int k = -r; k <= r; ++k) {
                const int j = i + k;
                // Pixels beyond the edge count as transparent and the other weights are not raised
                // to make up for them, so content near the edge fades. The margin in drawBlurred()
                // leaves room for this.
                if (j < 0 || j >= length) continue;
                const QRgb s = src[static_cast<std::size_t>(j)];
                const double wgt = kernel[static_cast<std::size_t>(k + r)];
                a += wgt * qAlpha(s);
                rr += wgt * qRed(s);
                g += wgt * qGreen(s);
                b += wgt * qBlue(s);
            }
            // All four channels get the same weights, so a premultiplied colour stays at or below
            // its alpha, as the image format requires.
            auto clamp = [](double v) {
                return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
            };
            *pixel(i) = qRgba(clamp(rr), clamp(g), clamp(b), clamp(a));
        }
    }
}

void gaussianBlur(QImage& image, double sigma) {
    // At a sigma of 0.3 the next pixel weighs about 0.4 % of the centre one, so a smaller blur
    // would not show.
    if (sigma < 0.3) return;
    // Three sigmas hold nearly all of the curve. A sigma of 2 gives r = 6 and 13 weights.
    const int r = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel(static_cast<std::size_t>(2 * r + 1));
    double sum = 0;
    for (int k = -r; k <= r; ++k) {
        const double v = std::exp(-(k * k) / (2 * sigma * sigma));
        kernel[static_cast<std::size_t>(k + r)] = v;
        sum += v;
    }
    // Scaled to a sum of 1, so that an evenly filled area keeps its colour and opacity.
    for (double& v : kernel)
        v /= sum;
    // A Gaussian splits into a row pass and a column pass with the same result up to rounding.
    // With 13 weights that is 26 samples a pixel instead of 169.
    gaussianPass(image, kernel, true);
    gaussianPass(image, kernel, false);
}

}  // namespace

namespace DeskPalette {
QColor light() {
    return rgb(243, 243, 245);
}
QColor screen() {
    return rgb(10, 10, 12);
}
QColor glass() {
    return rgb(27, 28, 31);
}
QColor keyCap() {
    return rgb(18, 18, 21);
}
QColor side() {
    return rgb(26, 26, 30);
}
QColor lamp() {
    return rgb(233, 233, 238);
}
}  // namespace DeskPalette

QLinearGradient deskTopShading(const QRectF& rect) {
    return vertical(rect, {{0, rgb(58, 58, 65)}, {1, rgb(38, 38, 43)}});
}

QLinearGradient deskFrontShading(const QRectF& rect) {
    return vertical(rect, {{0, rgb(54, 54, 60)}, {0.5, rgb(35, 35, 39)}, {1, rgb(24, 24, 27)}});
}

QLinearGradient flatIPadShading(const QRectF& rect) {
    return vertical(rect, {{0, rgb(85, 85, 93)}, {0.3, rgb(46, 46, 51)}, {1, rgb(19, 19, 22)}});
}

// Like placedPath(), but the points are already in the painter's coordinates.
QPainterPath scenePath(const std::vector<ScenePoint>& points, bool closed) {
    QPainterPath path;
    if (points.empty()) return path;
    path.moveTo(points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i].x, points[i].y);
    if (closed) path.closeSubpath();
    return path;
}

QTransform qtransform(const SceneTransform& t) {
    // Qt reads these as x' = a·x + c·y + tx and y' = b·x + d·y + ty, so the order of the arguments
    // matters.
    return QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty);
}

// `bounds` is the extent of the drawing before blurring, and `radius` is the sigma of the blur,
// both in the painter's coordinates. `draw` gets a fresh painter with those same coordinates, but
// without the caller's pen, brush, clip or opacity. Clip and opacity still apply when the finished
// image is painted back.
void drawBlurred(QPainter& painter, const QRectF& bounds, double radius,
                 const std::function<void(QPainter&)>& draw) {
    // Pixels per point of the painter's current space, device pixel ratio included.
    const QTransform& world = painter.worldTransform();
    // The determinant is the change in area, so its root is the change in length: scaling by 2
    // both ways gives 4, then 2. Rotation leaves it as it is.
    double scale = std::sqrt(std::abs(world.determinant()));
    if (painter.device()) scale *= painter.device()->devicePixelRatioF();
    // Written this way round, the test stops on NaN as well as on zero.
    if (!(scale > 0)) return;
    // Matches the three sigmas the kernel reaches, so the blur fades out before the edge of the
    // image.
    const double margin = 3 * radius;
    const QRectF area = bounds.adjusted(-margin, -margin, margin, margin);
    const int w = static_cast<int>(std::ceil(area.width() * scale));
    const int h = static_cast<int>(std::ceil(area.height() * scale));
    // An empty or very large image is skipped, and the effect is then simply missing. For
    // comparison, bounds of 20 by 10 with radius 2 at scale 2 give an area of 32 by 22 and an
    // image of 64 by 44.
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends this painter before the blur starts to write to the image's pixels
        // directly.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Taken from the rounded-up image size rather than from `scale`, so the area fills the
        // image exactly and lands in the right place when drawn back.
        p.scale(w / area.width(), h / area.height());
        p.translate(-area.topLeft());
        draw(p);
    }
    // The radius is in the painter's units while the blur works in pixels.
    gaussianBlur(image, radius * scale);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(area, image);
    painter.restore();
}

void drawRetroDesk(QPainter& painter, const RetroComputer& c, bool shadow,
                   const QColor& screenColour, const RetroDesk& desk,
                   const ScreenPainter& screenPainter, double dim) {
    const double k = c.scale;
    // The unit for the line widths below. Its floor keeps outlines visible on a small computer: a
    // scale of 0.2 would give 0.32 and is raised to 0.5.
    const double e = std::max(1.6 * k, 0.5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    if (shadow) {
        const QPointF centre(c.x + c.w / 2, c.floor + 0.5);
        // Slightly wider than the computer, so the shadow shows at both sides: for a width of 200
        // it is 208 across and 12 high.
        const double rx = 0.52 * c.w, ry = 0.03 * c.w;
        drawBlurred(painter, QRectF(centre.x() - rx, centre.y() - ry, 2 * rx, 2 * ry), 2.6,
                    [&](QPainter& p) {
                        p.setPen(Qt::NoPen);
                        p.setBrush(black(0.85));
                        p.drawEllipse(centre, rx, ry);
                    });
    }

    // The list order is the stacking order, as later parts cover earlier ones.
    for (const RetroDesk::Op& op : desk.ops) {
        if (const auto* face = std::get_if<RetroDesk::Face>(&op)) {
            const QPainterPath path = placedPath(c, face->points, true);
            const QRectF box = path.boundingRect();
            switch (face->tone) {
            case RetroDesk::Tone::top: painter.fillPath(path, deskTopShading(box)); break;
            case RetroDesk::Tone::side: painter.fillPath(path, DeskPalette::side()); break;
            case RetroDesk::Tone::front: painter.fillPath(path, deskFrontShading(box)); break;
            }
            painter.strokePath(
                path, pen(white(face->tone == RetroDesk::Tone::top ? 0.2 : 0.09), 0.6 * e));
            continue;
        }
        const auto& line = std::get<RetroDesk::Line>(op);
        // Keys are filled as closed shapes whatever their `closed` flag says, and get no outline.
        if (line.role == RetroDesk::Role::key) {
            painter.fillPath(placedPath(c, line.points, true), DeskPalette::keyCap());
            continue;
        }
        const QPainterPath path = placedPath(c, line.points, line.closed);
        if (line.closed) painter.fillPath(path, black(0.28));
        painter.strokePath(path,
                           pen(black(0.6), (line.role == RetroDesk::Role::inn ? 0.9 : 0.6) * e));
    }

    const QPainterPath glass = placedPath(c, desk.screen, true);
    // The base colour goes down first and shows wherever the screen painter leaves the glass
    // uncovered.
    painter.fillPath(glass, screenColour);
    const QRectF screen(c.screen.x, c.screen.y, c.screen.width, c.screen.height);
    painter.save();
    // Intersecting keeps a clip set by the caller in force. The inner save and restore drop this
    // clip again before the rim is drawn, or the outer half of its stroke would be lost.
    painter.setClipPath(glass, Qt::IntersectClip);
    if (screenPainter) {
        screenPainter(painter, screen);
    } else {
        drawRetroScreen(painter, false, screen);
    }
    QPainterPath glare;
    // A faint slanted reflection, half the screen wide at the top and 28 % at the bottom.
    glare.moveTo(screen.left(), screen.top());
    glare.lineTo(screen.left() + 0.5 * screen.width(), screen.top());
    glare.lineTo(screen.left() + 0.28 * screen.width(), screen.bottom());
    glare.lineTo(screen.left(), screen.bottom());
    glare.closeSubpath();
    painter.fillPath(glare, white(0.03));
    // Drawn after picture and glare so that it darkens both, while the rim and the lamp keep their
    // brightness.
    if (dim > 0) painter.fillRect(screen, black(dim));
    painter.restore();

    // Both strokes follow the same edge; the light one is narrower, so black remains on either
    // side of it.
    painter.strokePath(glass, pen(Qt::black, 1.6 * e));
    painter.strokePath(glass, pen(white(0.1), 0.5 * e));

    QColor lamp = DeskPalette::lamp();
    lamp.setAlphaF(0.85f);
    painter.fillPath(circle(at(c, desk.led), std::max(5 * k, 0.6)), lamp);
    painter.restore();
}

// Shapes are sized as fractions of `r`, so the picture fits any screen size. `u` is the height of
// the top bar: a screen of 320 by 200 gives 13. `lit` changes only the colour of the globe.
void drawRetroScreen(QPainter& painter, bool lit, const QRectF& r) {
    const double u = 0.065 * r.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient wallpaper(r.topLeft(), r.bottomRight());
    wallpaper.setColorAt(0, rgb(30, 30, 34));
    wallpaper.setColorAt(0.55, rgb(16, 16, 19));
    wallpaper.setColorAt(1, rgb(11, 11, 13));
    painter.fillRect(r, wallpaper);

    // The centre lies 5 % below the bottom edge, so only the upper part of the glow belongs on the
    // screen. Nothing here cuts off the rest; drawRetroDesk() does it with its clip, and another
    // caller needs one too. The blur of 14 does not grow with the screen.
    const QPointF glowCentre(r.left() + 0.1 * r.width(), r.top() + 1.05 * r.height());
    const double glowRadius = 0.42 * r.width();
    drawBlurred(painter,
                QRectF(glowCentre.x() - glowRadius, glowCentre.y() - glowRadius, 2 * glowRadius,
                       2 * glowRadius),
                14, [&](QPainter& p) {
                    QColor glow = DeskPalette::light();
                    glow.setAlphaF(0.16f);
                    p.fillPath(circle(glowCentre, glowRadius), glow);
                });

    painter.fillRect(QRectF(r.left(), r.top(), r.width(), u), black(0.42));
    painter.fillPath(circle({r.left() + 0.04 * r.width(), r.top() + u / 2}, 0.22 * u),
                     DeskPalette::lamp());

    const QColor ink = rgb(207, 207, 213, 0.7);
    // The left edges are fractions of the width: on a screen 320 wide the bars start at 25.6, 41.6
    // and 57.6, each 11.2 wide.
    for (double x : {0.08, 0.13, 0.18}) {
        painter.fillPath(roundedRect(QRectF(r.left() + x * r.width(), r.top() + 0.38 * u,
                                            0.035 * r.width(), 0.24 * u),
                                     0.1 * u),
                         ink);
    }

    const QColor globeInk = lit ? DeskPalette::light() : DeskPalette::lamp();
    const double gr = 0.32 * u;
    const QPointF g(r.left() + 0.83 * r.width(), r.top() + u / 2);
    // A circle, a narrower ellipse and a horizontal line in one path, so a single stroke draws the
    // whole globe.
    QPainterPath globe;
    globe.addEllipse(g, gr, gr);
    globe.addEllipse(g, 0.45 * gr, gr);
    globe.moveTo(g.x() - gr, g.y());
    globe.lineTo(g.x() + gr, g.y());
    painter.strokePath(globe, pen(globeInk, 0.22 * gr, Qt::FlatCap, Qt::MiterJoin));
    painter.fillPath(circle(g, 0.28 * gr), globeInk);

    painter.fillPath(roundedRect(QRectF(r.left() + 0.88 * r.width(), r.top() + 0.38 * u,
                                        0.08 * r.width(), 0.24 * u),
                                 0.1 * u),
                     ink);
    painter.restore();
}

// Three strokes along one path: a blurred shadow shifted down, the dark body, and a thin highlight
// shifted up. `k` scales both widths and shifts.
void drawCable(QPainter& painter, const QPainterPath& path, double k) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double shadowWidth = 4.6 * k;
    // Shifted down by the same 2k as the shadow itself. A stroke reaches only half its width
    // beyond the path, so padding by the full width is ample.
    const QRectF shadowBox = path.boundingRect().translated(0, 2 * k).adjusted(
        -shadowWidth, -shadowWidth, shadowWidth, shadowWidth);
    drawBlurred(painter, shadowBox, 1.4, [&](QPainter& p) {
        p.translate(0, 2 * k);
        p.strokePath(path, pen(black(0.5), shadowWidth, Qt::RoundCap, Qt::MiterJoin));
    });
    painter.strokePath(path, pen(rgb(38, 38, 43), 3.6 * k, Qt::RoundCap, Qt::MiterJoin));
    painter.translate(0, -0.8 * k);
    // Multiplied into the current opacity rather than set, so a cable that the caller is fading
    // keeps its highlight in step.
    painter.setOpacity(painter.opacity() * 0.8);
    painter.strokePath(path, pen(rgb(90, 90, 98), std::max(k, 0.4), Qt::RoundCap, Qt::MiterJoin));
    painter.restore();
}

// The plug is drawn in its own units with the tip towards positive x. The point (x, y) falls near
// the joint of tip and body, and `angle` turns the plug about it, in degrees and clockwise on
// screen. It reaches from -23 to 5.4, so at k = 0.5 it is 14.2 long.
void drawRetroPlug(QPainter& painter, double x, double y, double angle, double k) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The order matters: moving first makes the rotation and scaling work about (x, y) instead of
    // the caller's origin.
    painter.translate(x, y);
    painter.rotate(angle);
    painter.scale(k, k);

    const QRectF tip(-1, -2.2, 6.4, 4.4);
    painter.fillPath(roundedRect(tip, 1.6), vertical(tip, {{0, rgb(241, 241, 244)},
                                                           {0.55, rgb(195, 196, 202)},
                                                           {1, rgb(141, 142, 149)}}));
    painter.fillPath(roundedRect(QRectF(-0.2, -0.9, 4.6, 1.8), 0.7), rgb(75, 75, 82, 0.55));
    const QRectF body(-17, -3.6, 16.6, 7.2);
    painter.fillPath(roundedRect(body, 2.6),
                     vertical(body, {{0, rgb(60, 60, 66)}, {1, rgb(24, 24, 27)}}));
    painter.strokePath(roundedRect(QRectF(-16.6, -3.2, 15.8, 6.4), 2.3), pen(white(0.14), 0.6));
    // Ends at -16.4, a little inside the body that starts at -17, so no gap shows at the joint.
    painter.fillPath(roundedRect(QRectF(-23, -1.9, 6.6, 3.8), 1.4), rgb(35, 35, 39));
    painter.restore();
}

// The first opacity belongs to the dot, the other three to the arcs from the inside out, so each
// part can fade by itself.
void drawWifiMark(QPainter& painter, const std::array<double, 4>& opacities, double cx, double cy,
                  double s) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double radii[] = {0.42 * s, 0.78 * s, 1.15 * s};
    for (int k = 0; k < 3; ++k) {
        const double r = radii[k];
        // The ends of the arc lie 0.72r to either side, and h is their height above the circle's
        // centre, about 0.69r. Setting the centre at cy - 0.62r + h puts those ends exactly 0.62r
        // above cy.
        const double h = std::sqrt(r * r - (0.72 * r) * (0.72 * r));
        const QPointF centre(cx, cy - 0.62 * r + h);
        // y grows down here, Qt's angles turn counter-clockwise on screen: mirror them.
        const double from = -std::atan2(-h, -0.72 * r) * 180 / std::numbers::pi;
        // The angles come out at about 136 and 44 degrees for all three radii. The sweep is
        // therefore negative, about -92, and runs over the top from left to right.
        const double to = -std::atan2(-h, 0.72 * r) * 180 / std::numbers::pi;
        const QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
        QPainterPath arc;
        arc.arcMoveTo(box, from);
        arc.arcTo(box, from, to - from);
        painter.strokePath(arc, pen(rgb(233, 233, 238, opacities[static_cast<std::size_t>(k + 1)]),
                                    0.16 * s, Qt::RoundCap, Qt::MiterJoin));
    }
    painter.fillPath(circle({cx, cy - 0.04 * s}, 0.11 * s), rgb(233, 233, 238, opacities[0]));
    painter.restore();
}

}  // namespace vellox::companion
