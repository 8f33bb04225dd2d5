#pragma once

#include "CompanionUI/AllowedKeysView.h"
#include "CompanionUI/Presentation/PermissionsPageState.h"

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace vellox::companion {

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
// screen capture), the privacy note and the keys the iPad may press. Rebuilt whole from each
// new state; it keeps none of its own.
class PermissionsSection : public QWidget {
public:
    PermissionsSection(const PermissionsPageState& state, PermissionsActions actions,
                       QWidget* parent = nullptr);

    void setState(const PermissionsPageState& state);
    const PermissionsPageState& state() const { return state_; }

private:
    void build();

    PermissionsPageState state_;
    PermissionsActions actions_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
};

}  // namespace vellox::companion
