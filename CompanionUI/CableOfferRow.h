#pragma once

#include "CompanionUI/MacRows.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <functional>
#include <string>

namespace vellox::companion {

class MacButton;

// Puts the offer of an iPad on the cable to the user, as the Wi-Fi question is put: "Pair
// <iPad>?", the warning, the iPad's fingerprint (what the iPad shows under This iPad, as the
// warning says), and "Not now" then "Pair". Each answer names the offered iPad by its
// fingerprint; whoever carries it out must check it is still the one offered.
class CableOfferRow : public MacTitleRow {
public:
    using Answer = std::function<void(const std::string& fingerprintHex)>;
    CableOfferRow(const receiver::TrustedDevice& offer, Answer pair, Answer dismiss,
                  QWidget* parent = nullptr);

    MacButton* notNowButton() const { return notNow_; }
    MacButton* pairButton() const { return pair_; }
    // The offered iPad's fingerprint, read out group by group.
    QWidget* fingerprintField() const { return fingerprint_; }

private:
    MacButton* notNow_ = nullptr;
    MacButton* pair_ = nullptr;
    QWidget* fingerprint_ = nullptr;
};

}  // namespace vellox::companion
