#pragma once

#include "Platform/DefaultsStore.h"
#include "VelloxCompanionCore/AccessibilityGuide.h"

#include <vector>

namespace vellox::companion {

// The right to post input as the model last read it, and the guide that walks the user through
// granting it (its stage follows the right; whether its prompt was shown is stored). Each change
// says whether it changed anything, so the model tells its observers only then. Lives on the main
// queue.
class PostingPermission {
public:
    bool granted() const { return granted_; }
    const AccessibilityGuide& guide() const { return guide_; }

    // The right as read now: true when it differs from the one known, which it becomes.
    bool readGranted(bool granted);
    // The guide as stored, starting from the right as read now.
    void loadGuide(bool granted, const platform::DefaultsStore& defaults);
    // The right as read now moves the guide on: true when its stage changed.
    bool moveGuide(bool granted);
    // The user asks for the right: what the system is to do. Save the guide right away, then
    // perform them.
    std::vector<AccessibilityGuide::Effect> enable() { return guide_.enable(); }
    void saveGuide(platform::DefaultsStore& defaults) const { guide_.save(defaults); }

private:
    bool granted_ = false;
    AccessibilityGuide guide_;
};

}  // namespace vellox::companion
