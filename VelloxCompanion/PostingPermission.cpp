#include "VelloxCompanion/PostingPermission.h"

namespace vellox::companion {

bool PostingPermission::readGranted(bool granted) {
    if (granted == granted_) return false;
    granted_ = granted;
    return true;
}

void PostingPermission::loadGuide(bool granted, const platform::DefaultsStore& defaults) {
    guide_ = AccessibilityGuide::load(granted, defaults);
}

bool PostingPermission::moveGuide(bool granted) {
    AccessibilityGuide guide = guide_;
    guide.trustChanged(granted);
    if (guide.stage == guide_.stage) return false;
    guide_ = guide;
    return true;
}

}  // namespace vellox::companion
