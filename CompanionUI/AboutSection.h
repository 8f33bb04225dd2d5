#pragma once

#include "VelloxCompanionCore/BuildInfo.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace vellox::companion {

class KitLabel;
class MacButton;

// The About page: the app's name with its version and build, a button that shows the welcome
// tour again, and a short description with the legal notice. `showWelcome` marks onboarding as
// not done and opens the welcome window.
class AboutSection : public QWidget {
public:
    AboutSection(std::function<void()> showWelcome, std::optional<BuildInfo> buildInfo,
                 QWidget* parent = nullptr);

    KitLabel* buildLine() const { return buildLine_; }
    MacButton* welcomeButton() const { return welcome_; }

private:
    KitLabel* buildLine_ = nullptr;
    MacButton* welcome_ = nullptr;
};

}  // namespace vellox::companion
