/*
 * Both requests go through one template that fills an empty slot with a window wired to its
 * binding, then presents whatever the slot holds.
 */
#include "CompanionUI/HowToPresenter.h"

#include "CompanionUI/WindowFit.h"

namespace vellox::companion {

HowToPresenter::HowToPresenter(HowToBinding accessibility, HowToBinding screenRecording)
    : accessibility_{std::move(accessibility), {}}, screenRecording_{std::move(screenRecording),
                                                                     {}} {}

// A window still open is deleted here, which also runs its stop through destroyed; a closed one
// has already nulled its QPointer, and deleting null does nothing.
HowToPresenter::~HowToPresenter() {
    delete accessibility_.window.data();
    delete screenRecording_.window.data();
}

void HowToPresenter::showAccessibilityHowTo() {
    show<AccessibilityHowToWindow>(accessibility_);
}

void HowToPresenter::showScreenRecordingHowTo() {
    show<ScreenRecordingHowToWindow>(screenRecording_);
}

template <class Window> void HowToPresenter::show(Slot& slot) {
    if (!slot.window) {
        const HowToBinding& binding = slot.binding;
        // Without a reader the window starts from the defaults: not allowed, solid glass, no typed
        // steps.
        const HowToState state = binding.state ? binding.state() : HowToState{};
        // The close action stays empty here because it needs the window's own pointer.
        auto* window = new Window(state, {binding.allow, binding.refresh, {}});
        slot.window = window;
        window->setAttribute(Qt::WA_DeleteOnClose);
        // "Done" and Escape close it; the close drops it.
        QPointer<HowToWindow> weak(window);
        window->setCloseAction([weak] {
            if (weak) weak->close();
        });
        if (binding.follow) {
            auto read = binding.state;
            std::function<void()> stop = binding.follow([weak, read] {
                if (weak && read) weak->setState(read());
            });
            // Qt clears QPointers before it emits destroyed, so a change arriving before stop has
            // run finds weak null.
            QObject::connect(window, &QObject::destroyed, [stop = std::move(stop)] {
                if (stop) stop();
            });
        }
        placeWindowCentred(window, window->sizeHint(), window->minimumSizeHint());
    }
    presentWindow(slot.window);
}

}  // namespace vellox::companion
