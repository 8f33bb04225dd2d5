#pragma once

#include "CompanionUI/MacWindowSurface.h"

#include <functional>

namespace vellox::companion {

class KitLabel;
class MacButton;

// The one window of a start that could not go on: "Stylora couldn't start", why, in the words
// the program printed, and "Quit". Return, Escape and the window's close button quit as well.
// 420 wide, as tall as its text. Main thread only.
class StartFailureView : public MacWindowSurface {
public:
    static constexpr int windowWidth = 420;
    static constexpr const char* title = "Stylora couldn't start";

    // `reason`: one sentence of what stands in the way and what to do.
    StartFailureView(const QString& reason, std::function<void()> quit, QWidget* parent = nullptr);

    // As tall as its texts need at its width.
    QSize sizeHint() const override;

    KitLabel* reason() const { return reason_; }
    MacButton* quitButton() const { return quitButton_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> quit_;
    KitLabel* reason_;
    MacButton* quitButton_;
};

}  // namespace vellox::companion
