/*
 * Passes the permission check and the request to the capture library, dropping the request's
 * result since the interface returns nothing.
 */
#include "CompanionLinux/X11ScreenCaptureAccess.h"

#include "DisplayCapture/ScreenCapture.h"

namespace vellox::companion {

bool X11ScreenCaptureAccess::isGranted() {
    return display::ScreenRecordingPermission::isGranted();
}

void X11ScreenCaptureAccess::request() {
    (void)display::ScreenRecordingPermission::request();
}

}  // namespace vellox::companion
