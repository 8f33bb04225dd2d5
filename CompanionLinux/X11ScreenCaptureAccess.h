#pragma once

#include "VelloxCompanion/ScreenCaptureAccess.h"

namespace vellox::companion {

// The X11 answer of the capture library.
class X11ScreenCaptureAccess final : public ScreenCaptureAccess {
public:
    bool isGranted() override;
    void request() override;
    // X11 has no such place.
    void openSettings() override {}
};

}  // namespace vellox::companion
