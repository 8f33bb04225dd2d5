#pragma once

#include <optional>

#include "CompanionUI/MacWindowSurface.h"
#include "CompanionUI/Presentation/MenuPanelState.h"
#include "TabletProtocol/KeyChord.h"
#include "VelloxCompanionCore/WifiAllowAnswer.h"

#include <QPointer>

#include <functional>

class QScrollArea;

namespace vellox::companion {

class KitLabel;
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
// 340 wide, its height hugging the content but never taller than the screen's work area: past
// that the rows scroll and Settings… and Quit stay in view. Rebuilt whole from each new state.
class MenuPanelView : public MacWindowSurface {
public:
    MenuPanelView(const MenuPanelState& state, MenuPanelActions actions, QWidget* parent = nullptr);

    void setState(const MenuPanelState& state);
    const MenuPanelState& state() const { return state_; }

    static constexpr int panelWidth = 340;
    // The tallest the panel may grow; by default the work area of its screen, less a margin.
    void setHeightLimit(std::optional<int> limit);
    QScrollArea* rowsArea() const { return scroll_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* build();
    void fitHeight();
    // Updates the rows a drawing pen changes many times a second where they stand, when nothing
    // else shown differs; false when the panel must be rebuilt.
    bool updateDrawingRows(const MenuPanelState& next);

    int heightLimit() const;

    MenuPanelState state_;
    MenuPanelActions actions_;
    bool surfaceOpen_ = false;
    std::optional<int> heightLimit_;
    QScrollArea* scroll_ = nullptr;
    QWidget* body_ = nullptr;
    QPointer<KitLabel> activityText_;
    QPointer<SparklineView> activityLine_;
    QPointer<KitLabel> deviceDetail_;  // none while the detail is a subtitle
};

}  // namespace vellox::companion
