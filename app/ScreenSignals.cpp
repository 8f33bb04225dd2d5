/*
 * Reads Qt's screens into display values with y growing upwards, and reports the whole list anew
 * on each change. Every signal leads to the same closure, which rereads all screens rather than
 * patching an earlier list.
 */
#include "app/ScreenSignals.h"

#include <QGuiApplication>
#include <QScreen>

#include <memory>

namespace vellox::app {

using companion::DisplayArrangement::Display;

std::vector<Display> currentScreens() {
    std::vector<Display> screens;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return screens;
    // Qt's y grows downwards from the top of the primary screen; flip around its height.
    const double top = primary->geometry().y() + primary->geometry().height();
    auto add = [&](const QScreen* screen) {
        const QRect g = screen->geometry();
        // With a primary screen 1080 high at y 0, top is 1080. A screen at y -200 and 1200 high
        // gets 1080 - (-200 + 1200) = 80, its lower edge above the primary's.
        screens.push_back({screen->name().toStdString(),
                           {double(g.x()), top - double(g.y() + g.height()), double(g.width()),
                            double(g.height())},
                           screen == primary});
    };
    add(primary);
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != primary) add(screen);
    return screens;
}

void followScreens(std::function<void(const std::vector<Display>&)> changed) {
    // The connections copy the closure, so they share one callback and whatever state it keeps.
    auto shared =
        std::make_shared<std::function<void(const std::vector<Display>&)>>(std::move(changed));
    auto tell = [shared] { (*shared)(currentScreens()); };
    auto watch = [tell](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, qApp, tell);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    QObject::connect(qApp, &QGuiApplication::screenAdded, qApp, [watch, tell](QScreen* screen) {
        // A screen that arrives later needs its own geometry connection, or its moves would go
        // unreported.
        watch(screen);
        tell();
    });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, qApp, tell);
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, qApp, tell);
}

}  // namespace vellox::app
