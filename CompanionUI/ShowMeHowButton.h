#pragma once

#include "CompanionUI/KitFocus.h"
#include "CompanionUI/MacText.h"

namespace vellox::companion {

// The link that opens a how-to window: "Show me how".
class ShowMeHowButton : public MacLinkButton {
public:
    explicit ShowMeHowButton(std::function<void()> action, QWidget* parent = nullptr)
        : MacLinkButton(QStringLiteral("Show me how"), std::move(action), parent) {
        setAccessibleDescription(QStringLiteral("Opens a picture of how to turn this on"));
        // It only opens a window: the focus may land on it by itself.
        markQuiet(this);
    }
};

}  // namespace vellox::companion
