#include "CompanionUI/WindowFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vellox::companion {

namespace {

QSize roomOf(const QRect& workArea, const QMargins& frame) {
    return QSize(std::max(1, workArea.width() - frame.left() - frame.right()),
                 std::max(1, workArea.height() - frame.top() - frame.bottom()));
}

QScreen* screenOf(const QWidget* window) {
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

// Puts the client area of `window` at `client`. move() takes the frame's corner: before the
// window exists that is where the window manager puts its frame; once it exists Qt turns it into
// a client position with the frame it knows, none until the window manager has said.
void moveClientTo(QWidget* window, QPoint client, const QMargins& frame) {
    const QPoint offset = window->testAttribute(Qt::WA_WState_Created)
                              ? window->geometry().topLeft() - window->pos()
                              : QPoint(frame.left(), frame.top());
    const QPoint corner = client - offset;
    if (window->pos() != corner) window->move(corner);
}

void apply(QWidget* window, const WindowPlacement& place, const QMargins& frame) {
    window->setMinimumSize(place.minimum);
    if (window->size() != place.geometry.size()) window->resize(place.geometry.size());
    moveClientTo(window, place.geometry.topLeft(), frame);
}

// A window placed before it had a frame was placed with a guess of the frame: once the window
// manager has framed it, it is fitted once more with the real one (a taller title bar or a
// border at the bottom must not push it past the work area), and kept inside with it whenever
// its frame follows a new size.
class FrameWatch : public QObject {
public:
    // How long the window manager takes, at most, to follow new size hints with a new frame.
    static constexpr std::chrono::milliseconds frameSettle{300};
    static constexpr const char* name = "windowFit.frameWatch";
    explicit FrameWatch(QWidget* window) : QObject(window) {
        setObjectName(QString::fromLatin1(name));
        window->installEventFilter(this);
    }
    static bool watching(const QWidget* window) {
        return window->findChild<QObject*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = static_cast<QWidget*>(watched);
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
            window->isVisible() && window->frameGeometry() != window->geometry() && fitted_) {
            // The frame follows a new size only after the window has it: once it has, the
            // window is kept inside with it (a border at the bottom of a taller window). A frame
            // that grew with the window (the border openbox adds at the bottom once the window
            // may be resized) may leave no room for the size it was given: the window is made
            // as short as the room, its content scrolling.
            // The window manager changes the frame of a window that may now be resized once it
            // has read its new least and greatest sizes, after the size itself and with no
            // event of the window's own: it is looked at again once that is done.
            const auto fit = [window] {
                const QRect area = workAreaOf(window);
                if (!window->isVisible() || area.isEmpty()) return;
                const QSize room = roomOf(area, windowFrame(window));
                if (!QRect(QPoint(), room).contains(QRect(QPoint(), window->size()))) {
                    window->setMinimumSize(window->minimumSize().boundedTo(room));
                    window->resize(window->size().boundedTo(room));
                }
                keepWindowInside(window);
            };
            QTimer::singleShot(0, this, fit);
            QTimer::singleShot(frameSettle, this, fit);
            return false;
        }
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
            window->isVisible() && window->frameGeometry() != window->geometry()) {
            fitted_ = true;
            const QRect area = workAreaOf(window);
            if (!area.isEmpty()) {
                const QSize room = roomOf(area, windowFrame(window));
                window->setMinimumSize(window->minimumSize().boundedTo(room));
                if (!QRect(QPoint(), room).contains(QRect(QPoint(), window->size())))
                    window->resize(window->size().boundedTo(room));
                keepWindowInside(window);
            }
        }
        return false;
    }

private:
    bool fitted_ = false;
};

}  // namespace

WindowPlacement WindowPlacement::centred(const QRect& workArea, const QMargins& frame, QSize size,
                                         QSize least) {
    const QSize room = roomOf(workArea, frame);
    const QSize shown = size.boundedTo(room);
    const QPoint at(workArea.x() + (room.width() - shown.width()) / 2 + frame.left(),
                    workArea.y() + (room.height() - shown.height()) / 2 + frame.top());
    return {least.boundedTo(room), QRect(at, shown)};
}

WindowPlacement WindowPlacement::kept(const QRect& workArea, const QMargins& frame, QPoint at,
                                      QSize size, QSize least) {
    const QSize room = roomOf(workArea, frame);
    const QSize shown = size.boundedTo(room);
    // The client area may reach from the area's corner plus the frame to its far edge less it.
    const int left = workArea.x() + frame.left();
    const int top = workArea.y() + frame.top();
    const int right = workArea.x() + workArea.width() - frame.right() - shown.width();
    const int bottom = workArea.y() + workArea.height() - frame.bottom() - shown.height();
    const QPoint placed(std::max(left, std::min(at.x(), right)),
                        std::max(top, std::min(at.y(), bottom)));
    return {least.boundedTo(room), QRect(placed, shown)};
}

QMargins wholeFrame(const QMargins& frame, double ratio) {
    if (ratio == std::floor(ratio)) return frame;
    const auto side = [](int px) { return px > 0 ? px + 1 : px; };
    return QMargins(side(frame.left()), side(frame.top()), side(frame.right()),
                    side(frame.bottom()));
}

QMargins windowFrame(const QWidget* window) {
    const QRect inner = window->geometry();
    const QRect outer = window->frameGeometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    // A side below zero is no frame a window manager drew: it is read while the frame has not
    // yet followed the window's new size (the window grew, its frame is still the old one). The
    // frame it last drew stands for it then, as while it is hidden: its border at the bottom too.
    const bool drawn =
        frame.left() >= 0 && frame.top() >= 0 && frame.right() >= 0 && frame.bottom() >= 0;
    constexpr const char* lastFrame = "windowFit.lastFrame";
    if (!frame.isNull() && drawn) {
        if (window->property(lastFrame).value<QMargins>() != frame)
            const_cast<QWidget*>(window)->setProperty(lastFrame, QVariant::fromValue(frame));
        return wholeFrame(frame, window->devicePixelRatio());
    }
    if (const QVariant last = window->property(lastFrame); last.isValid())
        return wholeFrame(last.value<QMargins>(), window->devicePixelRatio());
    // Before its first showing the window manager's frame is not known: room for a title bar.
    const QScreen* screen = screenOf(window);
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    return QMargins(0, static_cast<int>(40 / ratio), 0, 0);
}

QRect workAreaOf(const QWidget* window) {
    const QScreen* screen = screenOf(window);
    return screen ? screen->availableGeometry() : QRect();
}

void placeWindowCentred(QWidget* window, QSize size, QSize least) {
    const QRect area = workAreaOf(window);
    if (area.isEmpty()) {
        window->setMinimumSize(least);
        window->resize(size);
        return;
    }
    const QMargins frame = windowFrame(window);
    apply(window, WindowPlacement::centred(area, frame, size, least), frame);
    if (window->frameGeometry() == window->geometry() && !FrameWatch::watching(window))
        new FrameWatch(window);
}

void refitWindow(QWidget* window, QSize size, QSize least) {
    const QRect area = workAreaOf(window);
    if (!window->isVisible() || area.isEmpty()) {
        // Placed on its screen when it is shown.
        window->setMinimumSize(least);
        window->resize(size);
        return;
    }
    const QSize room = roomOf(area, windowFrame(window));
    window->setMinimumSize(least.boundedTo(room));
    window->resize(size.boundedTo(room));
    keepWindowInside(window);
}

void keepWindowInside(QWidget* window) {
    const QRect area = workAreaOf(window);
    if (!window->isVisible() || area.isEmpty()) return;
    const QMargins frame = windowFrame(window);
    const QRect inner = window->geometry();
    const WindowPlacement place =
        WindowPlacement::kept(area, frame, inner.topLeft(), inner.size(), window->minimumSize());
    if (place.geometry.topLeft() != inner.topLeft())
        moveClientTo(window, place.geometry.topLeft(), frame);
}

void presentWindow(QWidget* window) {
    // An iconic window stays iconic through show() and raise() alone.
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace vellox::companion
