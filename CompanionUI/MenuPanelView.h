#pragma once

#include "CompanionUI/MacWindowSurface.h"
#include "CompanionUI/Presentation/MenuPanelState.h"
#include "TabletProtocol/KeyChord.h"
#include "VelloxCompanionCore/WifiAllowAnswer.h"

#include <functional>

namespace vellox::companion {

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
// 340 wide, its height hugging the content; rebuilt whole from each new state.
class MenuPanelView : public MacWindowSurface {
public:
    MenuPanelView(const MenuPanelState& state, MenuPanelActions actions, QWidget* parent = nullptr);

    void setState(const MenuPanelState& state);
    const MenuPanelState& state() const { return state_; }

    static constexpr int panelWidth = 340;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* build();
    void fitHeight();

    MenuPanelState state_;
    MenuPanelActions actions_;
    bool surfaceOpen_ = false;
};

}  // namespace vellox::companion
