#pragma once

#include "CompanionUI/MacRows.h"
#include "VelloxCompanionCore/MacWelcome.h"

#include <functional>
#include <string>

namespace vellox::companion {

class MacButton;

// Puts the offer of an iPad on the cable to the user in the panel, as the welcome window puts it:
// "Allow <iPad>?", the warning, the cable code both screens show, and "Not now" then "Allow".
// Each answer names the offered iPad by its fingerprint; whoever carries it out must check it is
// still the one offered.
class CableOfferRow : public MacTitleRow {
public:
    using Answer = std::function<void(const std::string& fingerprintHex)>;
    CableOfferRow(const MacWelcome::Allow& question, const std::string& fingerprintHex, Answer pair,
                  Answer dismiss, QWidget* parent = nullptr);

    MacButton* notNowButton() const { return notNow_; }
    MacButton* allowButton() const { return allow_; }

private:
    MacButton* notNow_ = nullptr;
    MacButton* allow_ = nullptr;
};

}  // namespace vellox::companion
