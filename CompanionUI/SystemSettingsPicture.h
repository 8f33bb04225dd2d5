#pragma once

#include "CompanionUI/Presentation/SettingsPicture.h"

#include <QImage>
#include <QWidget>

#include <vector>

class QPainter;
class QPainterPath;
class QRectF;
class QColor;

namespace vellox::companion {

// The small switch of the drawn settings window, 26 x 15 in `rect`'s top-left corner: the off
// track, the blue track at opacity `on` (clamped to 0...1) and the knob sliding from 1 to 12.
void paintSettingsSwitch(QPainter& painter, const QRectF& rect, double on, const QColor& blue,
                         const QColor& trackOff);
// The pointer's arrow outline filling `rect`.
QPainterPath pointerArrowPath(const QRectF& rect);
// The picture without its pointer, with its top-left corner at the painter's origin, 244 x 140;
// the widget places the pointer over it.
void paintSettingsWindow(QPainter& painter, const SettingsPicture::Scene& scene,
                         const SettingsPicture::Phase& phase, bool dark);

// A miniature settings window for one of the two rights: a title bar with the window buttons, a
// back chevron and the pane's name, a card of three rows with the row to change highlighted, and
// a pointer that turns its control on. Draws one frame of the how-to loop; holds no clock. The
// widget keeps a margin around the 244 x 140 picture for its shadow and the pointer.
class SystemSettingsPicture : public QWidget {
public:
    static constexpr int marginSide = 10;
    static constexpr int marginTop = 4;
    static constexpr int marginBottom = 16;

    SystemSettingsPicture(SettingsPicture::Scene scene, QWidget* parent = nullptr);

    void setPhase(const SettingsPicture::Phase& phase);
    void setDark(bool dark);
    const SettingsPicture::Phase& phase() const { return phase_; }
    bool dark() const { return dark_; }
    const SettingsPicture::Scene& scene() const { return scene_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QImage& arrowImage(double scale, qreal pixelRatio);

    SettingsPicture::Scene scene_;
    struct Arrow {
        double scale;
        QImage image;
    };
    std::vector<Arrow> arrows_;  // the pointer drawn once at each scale
    SettingsPicture::Phase phase_;
    bool dark_ = true;
};

}  // namespace vellox::companion
