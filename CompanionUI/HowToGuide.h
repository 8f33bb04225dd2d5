#pragma once

#include "CompanionUI/Presentation/SettingsPicture.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QTimer;
class QVBoxLayout;

namespace vellox::companion {

class MacButton;
class MacStatus;
class KitLabel;
class SystemSettingsPicture;

// What one how-to says and draws: the drawn settings window, where the right lives (in words),
// the numbered steps and the action button's title.
struct HowToContent {
    SettingsPicture::Scene scene;
    std::string place;
    std::vector<std::string> steps;
    std::string actionTitle;
    // What the action button does, read after its title.
    std::string actionHint;
};

// Posting input: write access to /dev/uinput.
HowToContent accessibilityHowToContent();
// Screen capture: nothing in an X11 session, the desktop's sharing dialog on Wayland.
HowToContent screenRecordingHowToContent();

// Whether the desktop's own appearance is dark (the application palette, before any window
// forces its dark one).
bool isDarkAppearance();

// The how-to picture with its clock: the drawn settings window at one instant of the 4 s loop.
// Frozen at `frozenAt` when given; with reduced motion it stands at 2.6 s (the control on);
// otherwise it redraws up to 30 times a second with the time since the view was made. Dark or
// light as the desktop is, unless forced.
class AccessibilityHowTo : public QWidget {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    AccessibilityHowTo(SettingsPicture::Scene scene, const std::string& place,
                       std::optional<double> frozenAt, QWidget* parent = nullptr);

    void setFrozenAt(std::optional<double> frozenAt);
    std::optional<double> frozenAt() const { return frozenAt_; }
    // Forces the dark or light picture; none follows the desktop.
    void setForcedDark(std::optional<bool> dark);
    // For tests: the clock the loop reads; the view's start is taken anew from it.
    void setClock(Clock clock);
    // Shows the frame for the current instant and (re)starts or stops the frame timer.
    void refresh();
    bool animating() const;

    SystemSettingsPicture* picture() const { return picture_; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double loopSeconds() const;
    SettingsPicture::Phase currentPhase() const;
    // When the picture next changes: a frame away while it moves, else when the next move starts.
    int nextFrameMillis() const;

    SystemSettingsPicture* picture_;
    QTimer* frames_;
    std::optional<double> frozenAt_;
    std::optional<bool> forcedDark_;
    bool systemDark_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
};

// One numbered step: "1." in a column of its own and the text wrapping beside it, at the
// guide's 12-point text with 2 points between lines. Read as one element.
class HowToStep : public QWidget {
public:
    HowToStep(int number, const QString& text, QWidget* parent = nullptr);

    QString numberText() const { return number_; }
    QString text() const { return text_; }
    void setOpacity(double opacity);
    double opacity() const { return opacity_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int textWidth(int width) const;
    QRectF textBounds(int width) const;

    QString number_;
    QString text_;
    double opacity_ = 1;
};

// The guide: the animated picture beside the action button (or the "Allowed" status) and the
// numbered steps, which fade once the right is given.
class HowToGuide : public QWidget {
public:
    HowToGuide(HowToContent content, bool allowed, std::optional<double> frozenAt,
               std::function<void()> action, QWidget* parent = nullptr);

    void setAllowed(bool allowed);
    bool allowed() const { return allowed_; }

    AccessibilityHowTo* howTo() const { return howTo_; }
    MacButton* actionButton() const { return button_; }
    MacStatus* allowedStatus() const { return status_; }
    const std::vector<HowToStep*>& steps() const { return steps_; }
    // The steps' opacity: 0.45 once allowed, else 1.
    double stepOpacity() const { return stepOpacity_; }

    // Gives each step the height its text needs at the width it was laid out to; returns
    // whether any changed. Runs on every resize; a window sizing itself while hidden calls it
    // after laying out.
    bool fitSteps();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyAllowed(bool animate);

    HowToContent content_;
    bool allowed_;
    std::optional<double> frozenAt_;
    AccessibilityHowTo* howTo_;
    MacButton* button_;
    MacStatus* status_;
    QWidget* stepBlock_;
    std::vector<HowToStep*> steps_;
    QWidget* column_ = nullptr;
    double stepOpacity_ = 1;
};

// The how-to window's header: the round mark, the title and the state pill: "Allowed", "Limited"
// (the right is short of whole: something is posted, not all) or "Off".
class HowToHeader : public QWidget {
public:
    HowToHeader(const QString& title, bool allowed, QWidget* parent = nullptr);
    void setAllowed(bool allowed);
    void setLimited(bool limited);
    MacStatus* pill() const { return pill_; }

private:
    void showState();

    MacStatus* pill_;
    bool allowed_ = false;
    bool limited_ = false;
};

// "Done" at the right, primary once the right is given; Escape in the window presses it.
class HowToDoneButton : public QWidget {
public:
    HowToDoneButton(bool allowed, std::function<void()> close, QWidget* parent = nullptr);
    void setAllowed(bool allowed);
    MacButton* button() const { return button_; }

private:
    void build(bool allowed);

    std::function<void()> close_;
    QVBoxLayout* host_;
    MacButton* button_ = nullptr;
};

}  // namespace vellox::companion
