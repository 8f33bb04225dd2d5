#pragma once

#include "VelloxCompanionCore/AppKeyAllowlist.h"
#include "VelloxReceiver/Values/ReceiverEndpoint.h"

#include <optional>
#include <string_view>

namespace vellox::companion {

// The one app an iPad asked to add to the allowlist that the user has not answered yet. An iPad
// may only ask: what it can open is widened on this computer, by the user. Never stored.
struct AppRequest {
    std::optional<AppKey> pending;
    std::optional<receiver::ReceiverPeer> from;  // the iPad that asked

    // Keeps an unanswered request; otherwise takes the app when the list could accept it (it is
    // not full, not listed, and a valid entry).
    bool offer(const AppKey& app, const receiver::ReceiverPeer& peer,
               const AppKeyAllowlist& allowlist);
    // The pending app when it is this one, clearing the request; otherwise nothing, no change.
    std::optional<AppKey> take(std::string_view bundleID);
    void dismiss(std::string_view bundleID) { (void)take(bundleID); }

    bool operator==(const AppRequest&) const = default;
};

}  // namespace vellox::companion
