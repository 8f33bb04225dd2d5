#pragma once

#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <optional>
#include <string>

namespace vellox::companion {

// A click on "Allow" or "Not now" for one Wi-Fi allow question. It names the question the user
// saw (its iPad and code), so that a question replaced between drawing and clicking is never
// answered unseen: the model checks it against the pending question, and the receiver once more on
// its queue.
struct WifiAllowAnswer {
    std::string fingerprintHex;
    std::string code;
    bool allow = false;

    static WifiAllowAnswer to(const receiver::WifiAllowQuestion& shown, bool allow) {
        return {shown.fingerprintHex, shown.code, allow};
    }
    // True only when the question still pending is the one that was shown: same iPad, same code.
    bool answers(const std::optional<receiver::WifiAllowQuestion>& pending) const {
        return pending && pending->fingerprintHex == fingerprintHex && pending->code == code;
    }

    bool operator==(const WifiAllowAnswer&) const = default;
};

}  // namespace vellox::companion
