#include "CompanionUI/DeskDrawing.h"
#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/MacLinkArt.h"
#include "CompanionUI/Presentation/LinkArt.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace vellox::companion;
using vellox::receiver::ReceiverRoute;

namespace {

QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

int alphaAt(const QImage& image, double x, double y) {
    return qAlpha(image.pixel(static_cast<int>(x), static_cast<int>(y)));
}

TEST(DeskDrawing, DimDarkensTheGlassPictureOnly) {
    // The desk three times its link-picture size, so single pixels tell.
    const RetroComputer c = RetroComputer::make(RetroDesk::shared(), 20, 380, 360);
    auto draw = [&](double dim) {
        QImage image = canvas(400, 400);
        QPainter p(&image);
        drawRetroDesk(p, c, false, DeskPalette::screen(), RetroDesk::shared(), nullptr, dim);
        return image;
    };
    const QImage clear = draw(0), dimmed = draw(0.45);
    const QPoint glass(static_cast<int>(c.screen.midX()), static_cast<int>(c.screen.midY()));
    EXPECT_LT(qGray(dimmed.pixel(glass)), qGray(clear.pixel(glass)));
    const QPoint led(static_cast<int>(c.place(RetroDesk::shared().led).x),
                     static_cast<int>(c.place(RetroDesk::shared().led).y));
    EXPECT_EQ(dimmed.pixel(led), clear.pixel(led));
    EXPECT_GT(qGray(clear.pixel(led)), 150);  // the power light
}

TEST(DeskDrawing, PlugTurnedHalfwayPointsLeft) {
    QImage image = canvas(200, 40);
    {
        QPainter p(&image);
        drawRetroPlug(p, 100, 20, 180, 4);
    }
    // Tip shell from 4 left of (x, y) to 25.6 left; body and strain relief to the right.
    EXPECT_GT(alphaAt(image, 80, 20), 0);
    EXPECT_GT(alphaAt(image, 150, 20), 0);
    EXPECT_EQ(alphaAt(image, 70, 20), 0);
    EXPECT_EQ(alphaAt(image, 196, 20), 0);
}

TEST(DeskDrawing, WifiMarkTakesEachArcsOpacity) {
    auto draw = [](std::array<double, 4> opacities) {
        QImage image = canvas(100, 100);
        QPainter p(&image);
        drawWifiMark(p, opacities, 50, 80, 40);
        return image;
    };
    // The arcs' tops: radius r, centre cy - 0.62 r + h, h = 0.694 r, so the top is at
    // cy - 0.926 r for r = 0.42 s, 0.78 s, 1.15 s.
    const double s = 40, cy = 80;
    auto top = [&](double r) { return cy - (0.62 - std::sqrt(1 - 0.72 * 0.72) + 1) * r; };
    const QImage all = draw({1, 1, 1, 1}), inner = draw({1, 1, 0, 0});
    for (double r : {0.42 * s, 0.78 * s, 1.15 * s})
        EXPECT_GT(alphaAt(all, 50, top(r)), 200);
    EXPECT_GT(alphaAt(inner, 50, top(0.42 * s)), 200);
    EXPECT_EQ(alphaAt(inner, 50, top(0.78 * s)), 0);
    EXPECT_EQ(alphaAt(inner, 50, top(1.15 * s)), 0);
    EXPECT_GT(alphaAt(inner, 50, cy - 0.04 * s), 200);  // the dot
}

TEST(MacLinkArt, StandsStillWithARouteOrReducedMotion) {
    MacLinkArt art;
    art.resize(520, 170);
    art.show();
    // The tests run with reduced motion: never animated.
    EXPECT_FALSE(art.animating());
    art.setRoute(ReceiverRoute::wifi);
    EXPECT_FALSE(art.animating());

    // The Wi-Fi mark over the iPad appears with the route, and the rings go.
    auto render = [&art] {
        QImage image = canvas(520, 170);
        art.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const FlatIPad& ipad = LinkArt::scene().ipad;
    const QImage wifi = render();
    art.setRoute(std::nullopt);
    const QImage waiting = render();
    const double markY = ipad.y - 7 - 0.04 * std::max(0.17 * ipad.w, 11.0);
    const double markX = ipad.x + 0.5 * ipad.w;
    EXPECT_GT(alphaAt(wifi, markX, markY), 200);
    EXPECT_EQ(alphaAt(waiting, markX, markY), 0);
}

TEST(MacLinkArt, AnimatesOnlyWhileWaitingAndShown) {
    const MotionPolicy before = KitAnimator::policy();
    KitAnimator::setPolicy(MotionPolicy::standard());
    {
        MacLinkArt art;
        EXPECT_FALSE(art.animating());  // not on screen yet
        art.show();
        EXPECT_TRUE(art.animating());
        art.setRoute(ReceiverRoute::wifi);  // a link stops the rings at once
        EXPECT_FALSE(art.animating());
        art.setRoute(std::nullopt);
        EXPECT_TRUE(art.animating());
        art.setStill(true);
        EXPECT_FALSE(art.animating());
        art.setStill(false);
        art.hide();
        EXPECT_FALSE(art.animating());
    }
    KitAnimator::setPolicy(before);
}

}  // namespace
