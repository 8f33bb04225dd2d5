#pragma once

#include "PenInputCore/PostingReach.h"
#include "Platform/DefaultsStore.h"
#include "VelloxCompanionCore/AccessibilityGuide.h"

#include <vector>

namespace vellox::companion {

// The right to post input as the model last read it, and the guide that walks the user through
// granting it (its stage follows the right; whether its prompt was shown is stored). Each change
// says whether it changed anything, so the model tells its observers only then. Lives on the main
// queue.
//
// The right is how far posted input reaches. Only uinput counts as allowed in full, so the guide
// and its Allow stay until then; XTest still posts (the receiver's gate is open), in an X11
// session to every program without pressure or tilt, on Wayland only to X11 programs, which
// counts as not granted.
class PostingPermission {
public:
    probe::PostingReach reach() const { return reach_; }
    // The pen reaches every program, with pressure or not.
    bool granted() const { return probe::reachesEveryProgram(reach_); }
    // Anything can be posted: what the receiver is told.
    bool canPost() const { return probe::canPost(reach_); }
    const AccessibilityGuide& guide() const { return guide_; }

    // The right as read now: true when it differs from the one known, which it becomes.
    bool readReach(probe::PostingReach reach);
    // The guide as stored, starting from the right as read now.
    void loadGuide(probe::PostingReach reach, const platform::DefaultsStore& defaults);
    // The right as read now moves the guide on: true when its stage changed.
    bool moveGuide(probe::PostingReach reach);
    // The user asks for the right: what the system is to do. Save the guide right away, then
    // perform them.
    std::vector<AccessibilityGuide::Effect> enable() { return guide_.enable(); }
    void saveGuide(platform::DefaultsStore& defaults) const { guide_.save(defaults); }

private:
    probe::PostingReach reach_ = probe::PostingReach::none;
    AccessibilityGuide guide_;
};

}  // namespace vellox::companion
