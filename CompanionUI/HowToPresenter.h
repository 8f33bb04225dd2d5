#pragma once

#include "CompanionUI/HowToWindow.h"

#include <QPointer>

#include <functional>

namespace vellox::companion {

// How a how-to window reads and follows one right in the app.
struct HowToBinding {
    std::function<HowToState()> state;
    // Calls `changed` whenever the state may have changed, until the returned stop is run.
    std::function<std::function<void()>(std::function<void()> changed)> follow;
    std::function<void()> allow;
    std::function<void()> refresh;
};

// Opens the two how-to windows. Each is a top-level window made on first use, brought to the
// front on every request, and dropped when closed (made anew next time). A window follows its
// right while it exists and stops following when it goes. Main thread only.
class HowToPresenter {
public:
    HowToPresenter(HowToBinding accessibility, HowToBinding screenRecording);
    ~HowToPresenter();
    HowToPresenter(const HowToPresenter&) = delete;
    HowToPresenter& operator=(const HowToPresenter&) = delete;

    void showAccessibilityHowTo();
    void showScreenRecordingHowTo();

    HowToWindow* accessibilityWindow() const { return accessibility_.window; }
    HowToWindow* screenRecordingWindow() const { return screenRecording_.window; }

private:
    struct Slot {
        HowToBinding binding;
        QPointer<HowToWindow> window;
    };
    template <class Window> static void show(Slot& slot);

    Slot accessibility_;
    Slot screenRecording_;
};

}  // namespace vellox::companion
