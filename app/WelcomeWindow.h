#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace vellox::companion {
class OnboardingView;
}

namespace vellox::app {

class WelcomeFrame;

// The welcome window: a titled, closable top-level window made once and kept, whose content (the
// welcome tour) is made fresh each time it is shown after a close. Closing it, by its close
// button or by the tour's end, tells `closed` and drops the content. It opens centred on the work
// area, as tall as its page where the screen has room; on a shorter screen the page scrolls.
// Main thread only.
class WelcomeWindow {
public:
    struct Hooks {
        // A new tour for the window; its `done` should call close().
        std::function<companion::OnboardingView*()> makeContent;
        // The window closed, whatever closed it.
        std::function<void()> closed;
    };

    explicit WelcomeWindow(Hooks hooks);
    ~WelcomeWindow();
    WelcomeWindow(const WelcomeWindow&) = delete;
    WelcomeWindow& operator=(const WelcomeWindow&) = delete;

    // Makes the window on first use and the content when there is none, then brings it to front.
    void show();
    // Closes the window as its close button does.
    void close();

    // The tour shown now; null while the window is closed.
    companion::OnboardingView* content() const;
    QWidget* window() const;
    bool isOpen() const;

private:
    void closedByWindow();
    void fitContent();

    Hooks hooks_;
    std::unique_ptr<WelcomeFrame> frame_;
    companion::OnboardingView* content_ = nullptr;
};

}  // namespace vellox::app
