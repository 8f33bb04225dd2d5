/*
 * Decides whether screen sharing may run and what the status line says. Permission reports and
 * answers move one permission state; startSharing() reads it and either records the label or
 * returns the step the caller must take first. The caller carries out that step, reports back
 * through permissionAnswered() or permissionChanged(), and calls startSharing() again.
 */
#include "DisplayCore/ShareGate.h"

namespace vellox::display {

using Kind = ShareGate::Permission::Kind;

std::string ShareGate::statusText() const {
    if (permission_.kind == Kind::notGranted)
        return "Screen sharing is needed. Allow Stylora in your desktop's screen-sharing dialog, "
               "then choose Share.";
    if (!lastStopReason_) return "Not sharing";
    return "Stopped: " + *lastStopReason_;
}

void ShareGate::permissionChanged(bool granted) {
    if (granted) {
        permission_ = {Kind::granted, false};
        return;
    }
    switch (permission_.kind) {
    // Only a loss after a grant ends sharing. With requested set, the next startSharing() returns
    // openSystemSettings, whereas a denial found from unknown still returns requestPermission.
    case Kind::granted:
        permission_ = {Kind::notGranted, true};
        sharing_.reset();
        lastStopReason_ = "screen sharing was turned off";
        break;
    case Kind::unknown: permission_ = {Kind::notGranted, false}; break;
    case Kind::notGranted: break;
    }
}

void ShareGate::permissionAnswered(bool granted) {
    permission_ = granted ? Permission{Kind::granted, false} : Permission{Kind::notGranted, true};
}

ShareGate::Effect ShareGate::startSharing(std::string label) {
    switch (permission_.kind) {
    case Kind::unknown: return Effect::requestPermission;
    case Kind::notGranted:
        return permission_.requested ? Effect::openSystemSettings : Effect::requestPermission;
    case Kind::granted: break;
    }
    sharing_ = std::move(label);
    lastStopReason_.reset();
    return Effect::none;
}

void ShareGate::stopSharing() {
    sharing_.reset();
    lastStopReason_.reset();
}

void ShareGate::sharingStopped(std::string reason) {
    sharing_.reset();
    lastStopReason_ = std::move(reason);
}

}  // namespace vellox::display
