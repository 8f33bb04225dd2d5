#pragma once

#include "VelloxCompanionCore/PulseChip.h"

#include <QAbstractButton>

#include <functional>

namespace vellox::companion {

// The header chip of a live, graded pen link: "USB · Excellent" or "Wi-Fi · 14 ms · Good".
// Lightens under the pointer; a click opens Diagnostics.
class MacPulseChip : public QAbstractButton {
public:
    MacPulseChip(const PulseChip& chip, std::function<void()> open, QWidget* parent = nullptr);

    const PulseChip& chip() const { return chip_; }
    void setChip(const PulseChip& chip);
    bool hovering() const { return hovering_; }
    QSize sizeHint() const override;

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Piece {
        QString text;
        QFont font;
    };
    std::vector<Piece> pieces() const;

    PulseChip chip_;
    bool hovering_ = false;
};

}  // namespace vellox::companion
