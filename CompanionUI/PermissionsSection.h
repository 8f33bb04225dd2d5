#pragma once

#include "CompanionUI/AllowedKeysView.h"
#include "CompanionUI/Presentation/PermissionsPageState.h"

#include <QWidget>

#include <functional>

namespace vellox::companion {

class KitRows;

// What the Permissions page asks of the app. Any left empty does nothing.
struct PermissionsActions {
    std::function<void()> requestAccessibility;
    std::function<void()> requestScreenRecording;
    std::function<void()> showAccessibilityHowTo;
    std::function<void()> showScreenRecordingHowTo;
    // Where a granted right is set. Linux has no settings page for either right, so the app
    // points these at the matching how-to; a right left without one shows no button.
    std::function<void()> openAccessibilitySettings;
    std::function<void()> openScreenRecordingSettings;
    AllowedKeysActions keys;
};

// The settings page of the two rights the app needs (posting input and, for Display mode,
// screen capture), the privacy note and the keys the iPad may press. Made once: each new state
// changes the texts of the rows shown, and only rows that come, go or change shape are built or
// taken away. It keeps no state of its own.
class PermissionsSection : public QWidget {
public:
    PermissionsSection(const PermissionsPageState& state, PermissionsActions actions,
                       QWidget* parent = nullptr);

    void setState(const PermissionsPageState& state);
    const PermissionsPageState& state() const { return state_; }

private:
    void apply();

    PermissionsPageState state_;
    PermissionsActions actions_;
    KitRows* rights_;
    KitRows* keys_;
};

}  // namespace vellox::companion
