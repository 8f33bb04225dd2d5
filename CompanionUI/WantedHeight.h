#pragma once

#include <QSize>

#include <functional>

class QLayout;
class QWidget;

namespace vellox::companion {

// The height a window of fixed width wants for its whole content, and what follows when it
// changes: the window grows no taller than its content (it would only show empty backdrop), and
// either its owner is told (the frame around it fits itself) or, a window of its own, it refits
// itself to its screen (WindowFit). Below `least` its content scrolls. Main thread only.
class WantedHeight {
public:
    explicit WantedHeight(int least) : least_(least), height_(least) {}

    int height() const { return height_; }
    QSize size(int width) const { return QSize(width, height_); }
    // The least size: `least`, or the content's own height when that is less.
    QSize leastSize(int width) const { return QSize(width, height_ < least_ ? height_ : least_); }
    // Runs whenever the wanted height changes; without it the window refits itself.
    void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

    // Takes `height` for `window`, which reports size() and leastSize() as its size hints.
    void set(QWidget* window, int height, int width);

private:
    int least_;
    int height_;
    std::function<void()> changed_;
};

// How tall `layout` is at `width`, whether its texts wrap (a height for a width) or not.
int layoutHeightAt(QLayout* layout, int width);

}  // namespace vellox::companion
