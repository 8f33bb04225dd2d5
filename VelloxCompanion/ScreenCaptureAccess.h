#pragma once

namespace vellox::companion {

// Whether the desktop may be captured for Display mode, and the user's ways to allow it. On X11
// capture needs no grant: it works wherever an X server answers, and a Wayland session without
// one cannot be captured, whatever the user does.
class ScreenCaptureAccess {
public:
    virtual ~ScreenCaptureAccess() = default;
    virtual bool isGranted() = 0;
    // Shows the system's own question, where there is one.
    virtual void request() = 0;
    // Opens the place where capture is allowed, where there is one.
    virtual void openSettings() = 0;
};

class MemoryScreenCaptureAccess final : public ScreenCaptureAccess {
public:
    bool isGranted() override { return granted; }
    void request() override { ++requests; }
    void openSettings() override { ++settingsOpened; }

    bool granted = true;
    int requests = 0;
    int settingsOpened = 0;
};

}  // namespace vellox::companion
