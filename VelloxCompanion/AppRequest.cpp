/*
 * Holds one unanswered app request at a time: offer fills the slot, take empties it.
 */
#include "VelloxCompanion/AppRequest.h"

namespace vellox::companion {

bool AppRequest::offer(const AppKey& app, const receiver::ReceiverPeer& peer,
                       const AppKeyAllowlist& allowlist) {
    if (pending) return false;
    // Tried on a copy, so the caller's list stays unchanged and its own add decides what is
    // acceptable.
    AppKeyAllowlist trial = allowlist;
    if (!trial.add(app)) return false;
    pending = trial.apps.back();
    from = peer;
    return true;
}

std::optional<AppKey> AppRequest::take(std::string_view bundleID) {
    if (!pending || pending->bundleID != bundleID) return std::nullopt;
    std::optional<AppKey> app = std::move(pending);
    pending.reset();
    from.reset();
    return app;
}

}  // namespace vellox::companion
