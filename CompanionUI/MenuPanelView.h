#pragma once

#include "CompanionUI/MacWindowSurface.h"
#include "CompanionUI/Presentation/MenuPanelState.h"
#include "TabletProtocol/KeyChord.h"
#include "VelloxCompanionCore/WifiAllowAnswer.h"

#include <QMargins>
#include <QPointer>
#include <QRect>
#include <functional>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QScreen;
class QScrollArea;
class QSpacerItem;

namespace vellox::companion {

class KitLabel;
class KitRows;
class MacFoot;
class MacPulseChip;
class MacStats;
class MacStatus;
class SparklineView;

// What the panel's controls ask of the app. Any left empty does nothing.
struct MenuPanelActions {
    std::function<void()> openSettings;
    std::function<void()> showAccessibilityHowTo;
    std::function<void()> showScreenRecordingHowTo;
    std::function<void()> openDiagnostics;
    std::function<void()> quit;
    std::function<void(bool)> setPaused;
    std::function<void()> requestAccessibility;
    std::function<void(const WifiAllowAnswer&)> answerWifiAllow;
    // Answers to the cable offer, each with the fingerprint of the iPad the row showed.
    std::function<void(const std::string& fingerprintHex)> pairCableOffer;
    std::function<void(const std::string& fingerprintHex)> dismissCableOffer;
    // The way out of a trust problem, at once, as on the iPad page.
    std::function<void()> forgetAllIPads;
    // Answers to the key request, each with the chord the row showed.
    std::function<void(protocol::KeyChord)> allowRequestedKey;
    std::function<void(protocol::KeyChord)> dismissKeyRequest;
    std::function<void()> requestScreenRecording;
    std::function<void()> stopDisplay;
    std::function<void()> resumeDisplay;
    // The "menu" pairing surface opens when the panel is shown and closes when it is hidden.
    std::function<void(bool open)> menuSurface;
};

// The panel that drops down from the tray mark: header with the link's state, the device and
// its activity, statistics, the rows that need an answer, Pause input, Settings… and Quit.
// 340 wide, its height hugging the content but never taller than the room its screen's work area
// leaves (less the window manager's frame, when it has one): past that the rows scroll between
// the header and Settings… and Quit, which stay in view, and a question that comes is scrolled
// into sight, its title leading, and takes the focus on its first control. Without a question it
// opens at its top, the link's state in sight, and wherever it scrolls by itself the focus stays on
// a control in sight; the focus lands by itself only on a control that changes nothing. Made once;
// each new state changes the texts and states of the rows shown, and only rows that come or go are
// built or taken away, so the keyboard focus stays and a screen reader hears what changed. Tab and
// the accessibility tree meet the rows in the order they are drawn.
class MenuPanelView : public MacWindowSurface {
public:
    MenuPanelView(const MenuPanelState& state, MenuPanelActions actions, QWidget* parent = nullptr);

    void setState(const MenuPanelState& state);
    const MenuPanelState& state() const { return state_; }

    static constexpr int panelWidth = 340;
    // The tallest the panel may grow; by default the room on its screen's work area.
    void setHeightLimit(std::optional<int> limit);
    // The room on `workArea` (logical pixels): less the window manager's `frame` for a framed
    // panel, a margin from the screen's edge for the tray's popup (no frame).
    static int heightLimitOn(const QRect& workArea, std::optional<QMargins> frame);
    QScrollArea* rowsArea() const { return scroll_; }

    // Escape closes the panel, also while it asks something: Not now would hold until the program
    // restarts, so only its button answers so. A question is still open when the panel opens again.
    void escape();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* build();
    // Shows state_ in the widgets built once.
    void apply();
    void applyDevice();
    MenuPanelPresentation::DeviceSlot deviceSlotOf(const MenuPanelState& state);
    void applyActivity();
    // What cannot work now, under the device row: in sight when the panel opens at its top.
    void applyNotices();
    void applyRows();
    void fitHeight();
    // Gives the first control of the open question the focus with its ring; without a question,
    // the rows at their top, the first control in sight that changes nothing.
    void focusDefaultControl();
    // The rows back at their top, where the link's state is, with the focus kept on a control in
    // sight (ringed when `ring`): the first one in sight that changes nothing, when the one it was
    // on is not.
    void backToTop(bool ring);
    // The first stop of the rows in sight that changes nothing, else Settings… below them.
    QWidget* firstQuietInSight();
    bool inSight(QWidget* widget);
    // Scrolls as little as needed to keep the control the keyboard is on in the rows in sight.
    void keepFocusInSight();
    // Scrolls a question just built into sight once it is laid out.
    void revealSoon(QWidget* question);
    void reveal(QWidget* question);
    // The question rows shown, in the order they are drawn.
    std::vector<QWidget*> questions() const;

    int heightLimit() const;
    // Whether the window manager frames the panel (an ordinary window, not the tray's popup).
    bool framed() const;

    MenuPanelState state_;
    // Whether a title and a detail fit side by side, by the words measured so far.
    std::map<std::pair<std::string, std::string>, bool> fitsBeside_;
    MenuPanelActions actions_;
    bool surfaceOpen_ = false;
    std::optional<int> heightLimit_;
    // The frame the height was last fitted with, and whether a fit with a new one waits.
    QMargins fittedFrame_;
    bool refitWaiting_ = false;
    // The question last brought into sight.
    QPointer<QWidget> revealed_;
    // The last question shown went with this state: the rows go back to their top.
    bool questionsClosed_ = false;
    // Where the panel put the focus by itself at its top, while the user has not moved it: a
    // state that comes after it opened keeps the rows at their top rather than follow it.
    QPointer<QWidget> placedFocus_;
    // The screen whose work area the height follows (a panel or dock that comes or goes).
    QPointer<QScreen> watchedScreen_;
    QScrollArea* scroll_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* header_ = nullptr;
    MacStatus* headline_ = nullptr;
    MacPulseChip* chip_ = nullptr;
    KitRows* device_ = nullptr;
    KitRows* notices_ = nullptr;
    KitLabel* rate_ = nullptr;
    SparklineView* line_ = nullptr;
    MacStats* stats_ = nullptr;
    KitRows* rows_ = nullptr;
    QSpacerItem* footGap_ = nullptr;
    MacFoot* foot_ = nullptr;
    QWidget* settingsItem_ = nullptr;
};

}  // namespace vellox::companion
