/*
 * Draws the link picture and decides when it has to move. The route, the still flag, the widget's
 * visibility and the reduced-motion setting together determine whether a timer runs, and
 * updateTimer settles that after each change. The timer does nothing but ask for repaints:
 * paintEvent takes the time from the clock, fits the design space to the widget and hands over to
 * drawScene. That function is static and depends on its arguments and the shared scene, so it can
 * also paint onto another painter.
 */
#include "CompanionUI/MacLinkArt.h"

#include "CompanionUI/DeskDrawing.h"
#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/Presentation/LinkArt.h"

#include <QDateTime>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace vellox::companion {

namespace {

double wallClock() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QRectF boundsOf(const std::vector<ScenePoint>& points) {
    const SceneRect r = SceneRect::bounding(points);
    return {r.x, r.y, r.width, r.height};
}

}  // namespace

// The timer is set up but not started; showEvent starts it if the picture should move.
MacLinkArt::MacLinkArt(QWidget* parent) : QWidget(parent), clock_(wallClock) {
    setAccessibleName({});
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    timer_ = new QTimer(this);
    // The frame interval is in seconds and QTimer wants whole milliseconds: 0.05 would become 50.
    timer_->setInterval(static_cast<int>(std::lround(LinkArt::frameInterval * 1000)));
    connect(timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void MacLinkArt::setRoute(std::optional<receiver::ReceiverRoute> route) {
    if (route == route_) return;
    route_ = route;
    updateTimer();
    update();
}

void MacLinkArt::setStill(bool still) {
    if (still == still_) return;
    still_ = still;
    updateTimer();
    update();
}

// An empty function brings back the wall clock, so there is a clock to call after any setClock.
void MacLinkArt::setClock(Clock clock) {
    clock_ = clock ? std::move(clock) : Clock(wallClock);
    update();
}

bool MacLinkArt::animating() const {
    return timer_->isActive();
}

void MacLinkArt::updateTimer() {
    const bool run = isVisible() && LinkArt::animates(route_, still_, KitAnimator::reduceMotion());
    // Starting a running QTimer begins its interval again, so repeated calls could put off the
    // next frame; hence the check. Stopping a stopped timer does nothing.
    if (run && !timer_->isActive()) timer_->start();
    if (!run) timer_->stop();
}

void MacLinkArt::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateTimer();
}

void MacLinkArt::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // After a hide() call isVisible() is already false here, so this stops the timer and a hidden
    // picture costs no frames.
    updateTimer();
}

void MacLinkArt::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const LinkArt::Fit fit = LinkArt::fitScene(width(), height());
    // The offset goes in before the scale, so it counts in widget pixels. With an offset of 10 and
    // a scale of 2, a scene x of 5 lands at 20; in the other order it would land at 30.
    painter.translate(fit.dx, fit.dy);
    painter.scale(fit.scale, fit.scale);
    const double t =
        LinkArt::sceneTime(route_, still_, KitAnimator::reduceMotion(), clock_ ? clock_() : 0);
    drawScene(painter, route_, t);
}

// Paints from back to front, so the order of the steps decides what covers what. The time t
// matters only without a route, when the rings are drawn. The outer save and restore give the
// caller's painter back as it was.
void MacLinkArt::drawScene(QPainter& painter, std::optional<receiver::ReceiverRoute> route,
                           double t) {
    using receiver::ReceiverRoute;
    const RetroScene& scene = LinkArt::scene();
    const FlatIPad& I = scene.ipad;
    const RetroComputer& C = scene.computer;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // Drawn before the desk, so the computer covers the cable wherever they overlap.
    if (route == ReceiverRoute::usb) drawCable(painter, scenePath(C.plugged, false), C.wireScale);

    const bool lit = route.has_value();
    drawRetroDesk(
        painter, C, true, DeskPalette::screen(), RetroDesk::shared(),
        [lit](QPainter& p, const QRectF& rect) { drawRetroScreen(p, lit, rect); },
        LinkArt::screenDim(lit));

    // The iPad: shadow, body, top face, glass.
    const QRectF B = boundsOf(I.bottom);
    const QPointF shadowCentre(B.center().x(), B.bottom() + 0.4);
    // The shadow is sized from the body's width: a body 100 wide gets an ellipse with radii 50 and
    // 3.5.
    const double rx = 0.5 * B.width(), ry = 0.035 * B.width();
    drawBlurred(painter, QRectF(shadowCentre.x() - rx, shadowCentre.y() - ry, 2 * rx, 2 * ry), 2.6,
                [&](QPainter& p) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(QColor(0, 0, 0, 217));
                    p.drawEllipse(shadowCentre, rx, ry);
                });
    const QPainterPath body = scenePath(I.bottom, true);
    painter.fillPath(body, flatIPadShading(body.boundingRect()));
    const QPainterPath top = scenePath(I.top, true);
    painter.fillPath(top, QColor(20, 20, 23));
    QPen edge(withAlpha(Qt::white, 0.22), 0.6, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    edge.setMiterLimit(10);
    painter.strokePath(top, edge);
    const QPainterPath glass = scenePath(I.glass, true);
    painter.fillPath(glass, DeskPalette::glass());

    // The dots, the glare and the dimming are clipped to the glass. The clip is lifted before the
    // rim is stroked, because half of that line lies outside the glass.
    painter.save();
    painter.setClipPath(glass, Qt::IntersectClip);
    {
        // A grid of dots on the upright glass, laid flat with the iPad.
        painter.save();
        // The true combines this with the transform already set; replacing it would lose the fit
        // to the widget. The inner restore then puts the glare back in plain scene coordinates.
        painter.setTransform(qtransform(flatGlassTransform(I)), true);
        const SceneRect& R = I.upright.screen;
        QPainterPath dots;
        // The first dot sits 5.625 in from the edge and the next ones follow every 7.5: 5.625,
        // 13.125, 20.625 and so on, in both directions.
        for (double y = R.top() + 5.625; y < R.bottom(); y += 7.5) {
            for (double x = R.left() + 5.625; x < R.right(); x += 7.5) {
                dots.addEllipse(QPointF(x, y), 0.6, 0.6);
            }
        }
        painter.fillPath(dots, withAlpha(Qt::white, 0.3));
        painter.restore();
    }
    const double sx = I.upright.screen.x, sw = I.upright.screen.width;
    // A band of light with a slanted right edge: on a screen 100 wide it reaches 55 at the top and
    // 30 at the bottom.
    QPainterPath glare;
    glare.moveTo(sx, I.screenY);
    glare.lineTo(sx + 0.55 * sw, I.screenY);
    glare.lineTo(sx + 0.3 * sw, I.screenY + I.screenH);
    glare.lineTo(sx, I.screenY + I.screenH);
    glare.closeSubpath();
    painter.fillPath(glare, withAlpha(Qt::white, 0.03));
    if (!route) painter.fillPath(glass, withAlpha(Qt::black, 0.35));  // asleep
    painter.restore();

    painter.strokePath(glass, QPen(withAlpha(Qt::black, 0.7), 0.8));
    QPainterPath camera;
    // The floor keeps the camera visible on a small body: a width of 100 would give 0.4 and is
    // raised to 0.5, and above 125 the radius grows with the width.
    const double cameraRadius = std::max(0.004 * B.width(), 0.5);
    camera.addEllipse(QPointF(I.camera.x, I.camera.y), cameraRadius, cameraRadius);
    painter.fillPath(camera, QColor(52, 52, 58));

    if (!route) {
        for (int k = 0; k < 3; ++k) {
            // The three rings differ by k and share the time t. They are drawn after the clip is
            // gone, so they can spread beyond the iPad.
            const LinkArt::Ring ring = LinkArt::ring(k, t, I.w);
            if (ring.opacity <= 0) continue;
            painter.setPen(QPen(withAlpha(Qt::white, ring.opacity), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QPointF(I.port.x + 2, I.port.y), ring.radius, ring.radius);
        }
    } else if (*route == ReceiverRoute::wifi) {
        drawWifiMark(painter, {1, 1, 1, 1}, I.x + 0.5 * I.w, I.y - 7, std::max(0.17 * I.w, 11.0));
    } else {
        drawRetroPlug(painter, C.cablePort.x + 0.2, C.cablePort.y, 180, C.plugScale);
    }
    painter.restore();
}

}  // namespace vellox::companion
