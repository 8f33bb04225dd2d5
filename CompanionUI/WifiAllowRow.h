#pragma once

#include "CompanionUI/MacRows.h"
#include "VelloxCompanionCore/WifiAllowAnswer.h"

#include <functional>

namespace vellox::companion {

class MacButton;

// Puts one Wi-Fi allow question to the user: "Allow <iPad>?", the warning, the code both screens
// show, and "Not now" then "Allow". Each answer names the question shown here; whoever carries it
// out must check it is still the pending one (WifiAllowAnswer::answers).
class WifiAllowRow : public MacTitleRow {
public:
    WifiAllowRow(const receiver::WifiAllowQuestion& question,
                 std::function<void(const WifiAllowAnswer&)> answer, QWidget* parent = nullptr);

    MacButton* notNowButton() const { return notNow_; }
    MacButton* allowButton() const { return allow_; }

private:
    MacButton* notNow_ = nullptr;
    MacButton* allow_ = nullptr;
};

}  // namespace vellox::companion
