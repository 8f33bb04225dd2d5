#include "DisplayCapture/FrameSource.h"

namespace vellox::display {

CaptureError CaptureError::targetGone(const std::string& name) {
    return CaptureError(Kind::targetGone, name, name + " is no longer available");
}

CaptureError CaptureError::stream(const std::string& text) {
    return CaptureError(Kind::stream, text, "capture failed: " + text);
}

CaptureError CaptureError::notPermitted() {
    return CaptureError(Kind::notPermitted, {}, "screen sharing is not allowed");
}

}  // namespace vellox::display
