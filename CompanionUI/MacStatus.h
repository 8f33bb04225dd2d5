#pragma once

#include "CompanionUI/Presentation/MacPalette.h"
#include "VelloxCompanionCore/CompanionStatus.h"

#include <QWidget>

#include <optional>

namespace vellox::companion {

class KitLabel;
using Signal = CompanionStatus::Signal;

// The signal's colour for dots and status texts.
Rgba signalDotColour(Signal signal);
Rgba signalTextColour(Signal signal);

// A 6-point status lamp: bright with a white glow when on, grey while waiting or paused, red on
// failure. A waiting dot pulses (unless motion is reduced). Hidden from screen readers.
class MacStatusDot : public QWidget {
public:
    explicit MacStatusDot(Signal signal, std::optional<Rgba> colour = std::nullopt,
                          QWidget* parent = nullptr);

    Signal signal() const { return signal_; }
    void setSignal(Signal signal);
    double currentOpacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updatePulse();

    Signal signal_;
    std::optional<Rgba> colour_;
    double opacity_ = 1;
};

// A status line: dot and text, optionally on a capsule. Read as "Status: " and the text.
class MacStatus : public QWidget {
public:
    MacStatus(const QString& text, Signal signal, bool capsule, QWidget* parent = nullptr);

    void setStatus(const QString& text, Signal signal);
    MacStatusDot* dot() const { return dot_; }
    KitLabel* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool capsule_;
    MacStatusDot* dot_;
    KitLabel* label_;
};

}  // namespace vellox::companion
