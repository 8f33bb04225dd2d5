/*
 * Tracks the posting reach and the guide separately: readReach leaves the guide alone, and
 * loadGuide and moveGuide leave the stored reach alone, so a caller must update both.
 */
#include "VelloxCompanion/PostingPermission.h"

namespace vellox::companion {

namespace {
bool allowedInFull(probe::PostingReach reach) {
    return reach == probe::PostingReach::full;
}
}  // namespace

bool PostingPermission::readReach(probe::PostingReach reach) {
    if (reach == reach_) return false;
    reach_ = reach;
    return true;
}

void PostingPermission::loadGuide(probe::PostingReach reach,
                                  const platform::DefaultsStore& defaults) {
    guide_ = AccessibilityGuide::load(allowedInFull(reach), defaults);
}

bool PostingPermission::moveGuide(probe::PostingReach reach) {
    AccessibilityGuide guide = guide_;
    guide.trustChanged(allowedInFull(reach));
    // Only the stage is compared; when it is unchanged, the moved copy is dropped and guide_ stays
    // as it was.
    if (guide.stage == guide_.stage) return false;
    guide_ = guide;
    return true;
}

}  // namespace vellox::companion
