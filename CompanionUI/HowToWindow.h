#pragma once

#include "CompanionUI/HowToGuide.h"
#include "CompanionUI/MacWindowSurface.h"
#include "CompanionUI/WantedHeight.h"
#include "VelloxCompanionCore/CompanionPreferences.h"
#include "VelloxCompanionCore/InputAccessRow.h"

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace vellox::companion {

class InputAccessSteps;
class MacFoot;
class MacTile;

// What a how-to window shows of the app's state; the app hands in a fresh one whenever the
// right or the glass style changes.
struct HowToState {
    bool allowed = false;
    MenuGlass glass = MenuGlass::solid;
    // The rule and the commands to type, while the right is off (Accessibility only).
    bool manualSteps = false;
    // They follow a rule written that udev could not apply, not a password never asked for.
    bool ruleNotApplied = false;
    // While input posts short of the right (through XTest), what is lost: the pen draws, so the
    // window says that rather than that nothing is drawn (Accessibility only).
    std::optional<InputAccessRow> limit;

    bool operator==(const HowToState&) const = default;
};

// What a how-to window asks of the app.
struct HowToActions {
    // The guide's action button: ask for the right (the app knows how on this desktop).
    std::function<void()> allow;
    // Read the right again: run whenever the application becomes active while the guide shows,
    // so a right given elsewhere is noticed as soon as the user comes back.
    std::function<void()> refresh;
    // Closes the window ("Done", Escape).
    std::function<void()> close;
};

// The guide of one right, wired to the app: re-reads the right whenever the application becomes
// active. The welcome window embeds the Accessibility one; the how-to windows hold theirs.
class PermissionGuideView : public HowToGuide {
public:
    PermissionGuideView(HowToContent content, bool allowed, std::optional<double> frozenAt,
                        std::function<void()> allow, std::function<void()> refresh,
                        QWidget* parent = nullptr);
};

// The Accessibility guide: write access to /dev/uinput for posting pen, mouse and key input.
PermissionGuideView* makeAccessibilityGuideView(bool allowed, std::optional<double> frozenAt,
                                                std::function<void()> allow,
                                                std::function<void()> refresh);

// A how-to window's content, 500 wide: header with the state pill, the guide on a tile (lifted
// until the right is given), a footnote and "Done". It wants the height of its content and may be
// made as short as `leastHeight`: on a screen too short for it, the guide and the footnote
// scroll between the header and "Done", which stay in sight. The typed steps that follow a
// failed password prompt lead what is in sight when they come and when the window opens.
class HowToWindow : public MacWindowSurface {
public:
    static constexpr int windowWidth = 500;
    static constexpr int leastHeight = 260;

    // Runs whenever the height the window wants changes; without it the window refits itself to
    // its screen.
    void setWantedSizeChanged(std::function<void()> changed) {
        wanted_.setChanged(std::move(changed));
    }
    QSize sizeHint() const override { return wanted_.size(windowWidth); }
    QSize minimumSizeHint() const override { return wanted_.leastSize(windowWidth); }
    QScrollArea* bodyArea() const { return scroll_; }

    void setState(const HowToState& state);
    // Once more after Allow failed again, or whenever the window is brought up: the typed steps,
    // when shown, take the focus (ringed) and lead what is in sight, also after the window is
    // fitted to its screen.
    void leadWithSteps();
    // What "Done" and Escape run.
    void setCloseAction(std::function<void()> close) { actions_.close = std::move(close); }
    const HowToState& state() const { return state_; }

    HowToHeader* header() const { return header_; }
    MacTile* tile() const { return tile_; }
    HowToGuide* guide() const { return guide_; }
    MacFoot* foot() const { return foot_; }
    // Null unless the typed steps are shown.
    InputAccessSteps* manualSteps() const { return manualSteps_; }
    HowToDoneButton* doneButton() const { return done_; }

protected:
    HowToWindow(const QString& title, HowToContent content, const HowToState& state,
                HowToActions actions, std::optional<double> frozenAt,
                std::function<QString(const HowToState&)> footText, QWidget* parent);
    // Escape presses "Done".
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Page Up and Down, the arrows up and down, Home and End scroll the guide while it scrolls.
    void addScrollKeys();
    void placeManualSteps();
    // Scrolls the typed steps, once shown, to lead what is in sight.
    void revealSteps();
    // Measures the content anew (steps wrapped at their width); askForHeight() then asks for
    // the height it needs.
    void fitHeight();
    void askForHeight();
    int innerWidth() const;
    int bodyHeight() const;

    HowToState state_;
    HowToActions actions_;
    std::function<QString(const HowToState&)> footText_;
    WantedHeight wanted_{leastHeight};
    QVBoxLayout* column_;
    QWidget* body_;
    QScrollArea* scroll_;
    HowToHeader* header_;
    MacTile* tile_ = nullptr;
    HowToGuide* guide_;
    MacFoot* foot_ = nullptr;
    InputAccessSteps* manualSteps_ = nullptr;
    bool stepsNotApplied_ = false;  // the reason the steps shown were made for
    HowToDoneButton* done_;
};

// "Turn on input access": write access to /dev/uinput.
class AccessibilityHowToWindow : public HowToWindow {
public:
    AccessibilityHowToWindow(const HowToState& state, HowToActions actions,
                             std::optional<double> frozenAt = std::nullopt,
                             QWidget* parent = nullptr);
};

// "Turn on screen sharing": nothing in an X11 session, the sharing dialog on Wayland.
class ScreenRecordingHowToWindow : public HowToWindow {
public:
    ScreenRecordingHowToWindow(const HowToState& state, HowToActions actions,
                               std::optional<double> frozenAt = std::nullopt,
                               QWidget* parent = nullptr);
};

}  // namespace vellox::companion
