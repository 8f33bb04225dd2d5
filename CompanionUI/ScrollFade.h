#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QScrollArea;
class QScrollBar;

namespace vellox::companion {

// Fades a scroll area's content out at an edge beyond which more of it lies, so a list cut short
// by a small window shows that it goes on where the area has no bar (the settings rail). While all
// of it is in sight nothing fades, and the area draws as it would without. Lives with its area,
// on the main thread.
class ScrollFade : public QObject {
public:
    // Over how many pixels an edge fades.
    static constexpr int length = 18;

    explicit ScrollFade(QScrollArea* area);

    bool fadesTop() const { return top_; }
    bool fadesBottom() const { return bottom_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();

    QPointer<QWidget> viewport_;
    QScrollBar* bar_;
    QGraphicsOpacityEffect* effect_;
    bool top_ = false;
    bool bottom_ = false;
    int height_ = -1;
};

}  // namespace vellox::companion
