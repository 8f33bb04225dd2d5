#pragma once

#include "VelloxReceiver/Values/ReceiverEndpoint.h"

#include <QWidget>

#include <functional>
#include <optional>

class QPainter;
class QTimer;

namespace vellox::companion {

// The small drawn picture of the link on the iPad page: the desk computer and an iPad lying in
// front of it, joined by the cable over USB, a Wi-Fi mark over Wi-Fi, and rings pulsing out of the
// iPad's port while no link is up. Decoration: hidden from accessibility. Main thread only.
class MacLinkArt : public QWidget {
public:
    // Wall-clock seconds since 1970; tests and screenshots hand in a fixed one.
    using Clock = std::function<double()>;

    explicit MacLinkArt(QWidget* parent = nullptr);

    void setRoute(std::optional<receiver::ReceiverRoute> route);
    std::optional<receiver::ReceiverRoute> route() const { return route_; }
    // One still frame even without a route.
    void setStill(bool still);
    void setClock(Clock clock);
    // Whether the picture is redrawing by itself now.
    bool animating() const;

    QSize sizeHint() const override { return {520, 170}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 170 / 520; }

    // The whole picture in its 520 x 170 design space at time t (seconds, for the rings).
    static void drawScene(QPainter& painter, std::optional<receiver::ReceiverRoute> route,
                          double t);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();

    std::optional<receiver::ReceiverRoute> route_;
    bool still_ = false;
    Clock clock_;
    QTimer* timer_ = nullptr;
};

}  // namespace vellox::companion
